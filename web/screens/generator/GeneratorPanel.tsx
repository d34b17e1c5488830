import { useEffect, useId, useRef, useState } from 'react';
import { Check, Copy, History, RefreshCw } from 'lucide-react';
import {
  DEFAULT_PASSWORD_OPTIONS,
  generatePassphrase,
  generatePassword,
  passphraseEntropyBits,
  passwordEntropyBits,
  type PassphraseOptions,
  type PasswordOptions,
} from '../../crypto';
import { useVault } from '../../vault';
import { Switch } from '../ui/Switch';
import { STRENGTH_SEGMENTS, STRENGTH_TEXT, strengthColor, strengthOf } from '../ui/strength';
import './generator.css';

export type GeneratorMode = 'password' | 'passphrase';

export const PASSWORD_LENGTH_RANGE = { min: 8, max: 64 } as const;
export const PASSPHRASE_WORDS_RANGE = { min: 3, max: 10 } as const;
export const SEPARATORS = ['-', '.', '_', ' '] as const;
/** Earlier values kept under "Recent", newest first. */
export const HISTORY_LIMIT = 8;

// The panel offers the number in a passphrase by default, unlike the bare generator.
const PANEL_PASSPHRASE_OPTIONS: PassphraseOptions = {
  words: 5,
  separator: '-',
  capitalize: false,
  includeNumber: true,
};

export interface GeneratorPanelProps {
  /** When given, a "Use this password" button hands the current value over. */
  onUse?: (value: string) => void;
}

/** Adds the value being replaced to the front of the history, which stays at most eight long. */
export function pushHistory(history: readonly string[], previous: string): string[] {
  if (previous === '') return [...history];
  return [previous, ...history].slice(0, HISTORY_LIMIT);
}

function separatorLabel(sep: string): string {
  return sep === ' ' ? '␣' : sep;
}

/**
 * Password and passphrase generator. Every change of mode or option draws a new value; the
 * value it replaces moves into "Recent". Its state lives only as long as the panel is mounted,
 * so each place that shows one starts fresh.
 */
export function GeneratorPanel({ onUse }: GeneratorPanelProps) {
  const { copyToClipboard } = useVault();
  const [mode, setMode] = useState<GeneratorMode>('password');
  const [pw, setPw] = useState<PasswordOptions>({ ...DEFAULT_PASSWORD_OPTIONS });
  const [pp, setPp] = useState<PassphraseOptions>(PANEL_PASSPHRASE_OPTIONS);
  const [round, setRound] = useState(0);
  const [value, setValue] = useState('');
  const valueRef = useRef('');
  const [history, setHistory] = useState<string[]>([]);
  const [copied, setCopied] = useState(false);
  const ids = useId();

  useEffect(() => {
    let current = true;
    const next = mode === 'password' ? generatePassword(pw) : generatePassphrase(pp);
    next.then(
      (fresh) => {
        if (!current) return;
        const previous = valueRef.current;
        valueRef.current = fresh;
        setValue(fresh);
        setHistory((h) => pushHistory(h, previous));
        setCopied(false);
      },
      // With every character class off there is nothing to draw from: the previous value stays.
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [mode, pw, pp, round]);

  const bits = mode === 'password' ? passwordEntropyBits(pw) : passphraseEntropyBits(pp);
  const { label } = strengthOf(value);
  const lit = value === '' ? 0 : STRENGTH_SEGMENTS[label];

  async function copy(text: string, own: boolean) {
    await copyToClipboard(text, 'Password copied');
    if (own) setCopied(true);
  }

  const setPwOption = <K extends keyof PasswordOptions>(key: K, v: PasswordOptions[K]) =>
    setPw((o) => ({ ...o, [key]: v }));
  const setPpOption = <K extends keyof PassphraseOptions>(key: K, v: PassphraseOptions[K]) =>
    setPp((o) => ({ ...o, [key]: v }));

  return (
    <div className="generator">
      <div className="generator-modes" role="radiogroup" aria-label="Generator mode">
        {(['password', 'passphrase'] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={mode === m}
            className="generator-mode"
            onClick={() => setMode(m)}
          >
            {m === 'password' ? 'Password' : 'Passphrase'}
          </button>
        ))}
      </div>

      <div className="generator-output">
        <div className="generator-value mono" data-testid="generated-value" aria-live="polite">
          {value}
        </div>
        <div className="generator-output-foot">
          <div className="generator-strength">
            <div
              role="meter"
              aria-label="Password strength"
              aria-valuemin={0}
              aria-valuemax={5}
              aria-valuenow={lit}
              aria-valuetext={value === '' ? 'Empty' : STRENGTH_TEXT[label]}
              className="strength-bars"
            >
              {[1, 2, 3, 4, 5].map((n) => (
                <span key={n} style={n <= lit ? { background: strengthColor(label) } : undefined} />
              ))}
            </div>
            <span className="text-caption tabular generator-bits" data-testid="generator-bits">
              {Math.round(bits)} bits
            </span>
          </div>
          <div className="generator-actions">
            <button
              type="button"
              className="btn btn-ghost btn-sm generator-icon"
              aria-label="Regenerate"
              title="Regenerate"
              onClick={() => setRound((r) => r + 1)}
            >
              <RefreshCw size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-sm generator-icon"
              aria-label="Copy"
              title="Copy"
              data-copied={copied || undefined}
              disabled={value === ''}
              onClick={() => void copy(value, true)}
            >
              {copied ? (
                <Check size={16} aria-hidden="true" className="text-success" />
              ) : (
                <Copy size={16} aria-hidden="true" />
              )}
            </button>
          </div>
        </div>
      </div>

      {mode === 'password' ? (
        <div className="generator-options">
          <Slider
            id={`${ids}-length`}
            label="Length"
            value={pw.length}
            range={PASSWORD_LENGTH_RANGE}
            onChange={(n) => setPwOption('length', n)}
          />
          <div className="generator-switches">
            <LabelledSwitch
              id={`${ids}-upper`}
              label="A-Z"
              checked={pw.uppercase}
              onChange={(v) => setPwOption('uppercase', v)}
            />
            <LabelledSwitch
              id={`${ids}-lower`}
              label="a-z"
              checked={pw.lowercase}
              onChange={(v) => setPwOption('lowercase', v)}
            />
            <LabelledSwitch
              id={`${ids}-digits`}
              label="0-9"
              checked={pw.digits}
              onChange={(v) => setPwOption('digits', v)}
            />
            <LabelledSwitch
              id={`${ids}-symbols`}
              label="!@#$"
              checked={pw.symbols}
              onChange={(v) => setPwOption('symbols', v)}
            />
            <LabelledSwitch
              id={`${ids}-ambiguous`}
              label="No look-alikes"
              wide
              checked={pw.excludeAmbiguous}
              onChange={(v) => setPwOption('excludeAmbiguous', v)}
            />
          </div>
        </div>
      ) : (
        <div className="generator-options">
          <Slider
            id={`${ids}-words`}
            label="Words"
            value={pp.words}
            range={PASSPHRASE_WORDS_RANGE}
            onChange={(n) => setPpOption('words', n)}
          />
          <div className="generator-switches">
            <LabelledSwitch
              id={`${ids}-capitalize`}
              label="Capitalize"
              checked={pp.capitalize}
              onChange={(v) => setPpOption('capitalize', v)}
            />
            <LabelledSwitch
              id={`${ids}-number`}
              label="Add a number"
              checked={pp.includeNumber}
              onChange={(v) => setPpOption('includeNumber', v)}
            />
          </div>
          <div className="generator-separator">
            <span className="text-label" id={`${ids}-sep`}>
              Separator
            </span>
            <div
              className="generator-separator-choices"
              role="group"
              aria-labelledby={`${ids}-sep`}
            >
              {SEPARATORS.map((sep) => (
                <button
                  key={sep}
                  type="button"
                  className="generator-separator-choice mono"
                  aria-pressed={pp.separator === sep}
                  aria-label={sep === ' ' ? 'Space' : undefined}
                  onClick={() => setPpOption('separator', sep)}
                >
                  {separatorLabel(sep)}
                </button>
              ))}
            </div>
          </div>
        </div>
      )}

      {history.length > 0 ? (
        <section className="generator-history" aria-labelledby={`${ids}-recent`}>
          <h3 className="generator-history-title text-label text-muted" id={`${ids}-recent`}>
            <History size={14} aria-hidden="true" />
            Recent
          </h3>
          <ul>
            {history.map((h, i) => (
              <li key={`${i}:${h}`}>
                <button
                  type="button"
                  className="generator-history-entry mono"
                  title="Copy"
                  onClick={() => void copy(h, false)}
                >
                  {h}
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {onUse ? (
        <button
          type="button"
          className="btn btn-primary btn-block"
          disabled={value === ''}
          onClick={() => onUse(value)}
        >
          Use this password
        </button>
      ) : null}
    </div>
  );
}

function Slider({
  id,
  label,
  value,
  range,
  onChange,
}: {
  id: string;
  label: string;
  value: number;
  range: { min: number; max: number };
  onChange: (n: number) => void;
}) {
  return (
    <div className="generator-slider">
      <div className="generator-slider-head">
        <label className="text-label" htmlFor={id}>
          {label}
        </label>
        <output className="text-label tabular" htmlFor={id}>
          {value}
        </output>
      </div>
      <input
        id={id}
        type="range"
        min={range.min}
        max={range.max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
    </div>
  );
}

function LabelledSwitch({
  id,
  label,
  checked,
  onChange,
  wide = false,
}: {
  id: string;
  label: string;
  checked: boolean;
  onChange: (v: boolean) => void;
  wide?: boolean;
}) {
  return (
    <div className={`generator-switch${wide ? ' generator-switch-wide' : ''}`}>
      <span className="text-label" id={`${id}-label`}>
        {label}
      </span>
      <Switch checked={checked} onCheckedChange={onChange} labelledBy={`${id}-label`} />
    </div>
  );
}
