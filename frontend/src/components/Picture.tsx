// A preview image that appears only once it is decoded: a picture of tens of megapixels is
// decoded off the page's thread, and until then the previous picture (or the placeholder) stays.
import { useCallback, useEffect, useRef, useState } from 'react';

interface Props {
  url: string;
  alt: string;
  width?: number;
  height?: number;
  placeholder: React.ReactNode;
}

interface Layer {
  id: number;
  url: string;
  ready: boolean;
}

export function Picture({ url, alt, width, height, placeholder }: Props) {
  const [layers, setLayers] = useState<Layer[]>([]);
  const nextId = useRef(0);

  useEffect(() => {
    setLayers((current) => {
      const last = current[current.length - 1];
      if (last && last.url === url) return current;
      const shown = current.filter((l) => l.ready).slice(-1);
      return [...shown, { id: ++nextId.current, url, ready: false }];
    });
  }, [url]);

  const decoded = useCallback((id: number) => {
    setLayers((current) => {
      const layer = current.find((l) => l.id === id);
      return layer ? [{ ...layer, ready: true }] : current;
    });
  }, []);

  const watch = useCallback(
    (id: number) => (img: HTMLImageElement | null) => {
      if (!img || img.dataset.watched) return;
      img.dataset.watched = '1';
      if (typeof img.decode !== 'function') return decoded(id);
      // A picture that cannot be decoded still takes its place, as a broken image would.
      img.decode().then(
        () => decoded(id),
        () => decoded(id),
      );
    },
    [decoded],
  );

  return (
    <>
      {layers.map((l) => (
        <img
          key={l.id}
          ref={l.ready ? undefined : watch(l.id)}
          className={l.ready ? undefined : 'decoding'}
          src={l.url}
          alt={l.ready ? alt : ''}
          aria-hidden={l.ready ? undefined : true}
          decoding="async"
          width={width}
          height={height}
        />
      ))}
      {!layers.some((l) => l.ready) && placeholder}
    </>
  );
}
