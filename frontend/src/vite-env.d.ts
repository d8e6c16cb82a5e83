// Types for what Vite's bundler provides to the page's sources.
/// <reference types="vite/client" />
