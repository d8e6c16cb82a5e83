// The process-wide WebP codec lock: every WebP encode and the ".webp" probe and decode run
// under it. Always the innermost lock; not re-entrant.
//
// It is not there for libwebp's sake: separate encoders and decoders share no state, and WebP
// content under another name, like the fitted rendition of a WebP preview, is decoded without
// it. It is a rule the program was laid out with, and the renderer is built on it: WebP
// encodes, most of a WebP version's work, run one at a time with one helper thread each, while
// the other workers transform the next versions beside them (RenderVersions). A stopped encode,
// which libwebp may go on with for seconds until its next progress report, keeps the lock until
// it ends, so abandoned encodes never pile up: one that still waits for the lock when the stop
// comes never starts.
#pragma once
#include <mutex>

namespace imagecore {

std::mutex& WebPCodecLock();

}  // namespace imagecore
