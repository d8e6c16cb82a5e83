// A segmented switch of pressed/unpressed buttons.

interface Props<T extends string> {
  label: string;
  value: T;
  choices: readonly { value: T; text: string }[];
  disabled?: boolean;
  onChange: (value: T) => void;
}

export function Segmented<T extends string>({ label, value, choices, disabled, onChange }: Props<T>) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {choices.map((c) => (
        <button
          key={c.value}
          type="button"
          className={c.value === value ? 'chosen' : undefined}
          aria-pressed={c.value === value}
          disabled={disabled}
          onClick={() => onChange(c.value)}
        >
          {c.text}
        </button>
      ))}
    </div>
  );
}
