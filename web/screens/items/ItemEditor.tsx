import { useRef, useState } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import {
  deriveOverview,
  findTemplate,
  formatMonthYear,
  type CustomField,
  type FieldKind,
  type ItemPlaintext,
} from '../../vault';
import { Button } from '../ui/Button';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { AuthenticatorInput } from './AuthenticatorInput';
import { FieldEditor } from './FieldEditor';
import { maskMonthYear, otpValidationMessage, toStorageValue } from './itemRules';
import { PasskeyField } from './PasskeyField';

export interface ItemEditorProps {
  initial: ItemPlaintext;
  onCancel: () => void;
  onSave: (plain: ItemPlaintext) => Promise<void>;
  onOpenGenerator?: (use: (password: string) => void) => void;
}

const GENERATED = /password|passphrase|credential/i;

function editingText(kind: FieldKind, value: string): string {
  return kind === 'month-year' ? formatMonthYear(value) : value;
}

/** The initial editing texts: every stored field by key, the later of two equal keys winning. */
function initialTexts(initial: ItemPlaintext): Map<string, string> {
  const template = findTemplate(initial.templateId);
  const kinds = new Map(template?.fields.map((f) => [f.key, f.kind]));
  const texts = new Map<string, string>();
  for (const s of initial.sections ?? [])
    for (const f of s.fields ?? [])
      texts.set(
        f.key,
        editingText(kinds.get(f.key) ?? 'text', typeof f.value === 'string' ? f.value : ''),
      );
  return texts;
}

/** Builds the plaintext to store from the editing state; pure, so the rules are easy to check. */
export function editedPlaintext(
  initial: ItemPlaintext,
  title: string,
  texts: ReadonlyMap<string, string>,
  custom: readonly CustomField[],
): ItemPlaintext {
  const template = findTemplate(initial.templateId);
  const sections = template
    ? template.sections.map((section) => ({
        title: section,
        fields: template.fields
          .filter((f) => f.section === section)
          .map((f) => ({ key: f.key, value: toStorageValue(f.kind, texts.get(f.key) ?? '') })),
      }))
    : initial.sections;
  const customFields = custom
    .filter((c) => c.label.trim() !== '' || c.value.trim() !== '')
    .map((c) => ({ ...c, value: toStorageValue(c.kind, c.value) }));
  const next: ItemPlaintext = {
    ...initial,
    sections,
    customFields,
    overview: { ...initial.overview, title },
  };
  return { ...next, overview: deriveOverview(next) };
}

/** The item's fields as a form, in place of the item view while editing. */
export function ItemEditor({ initial, onCancel, onSave, onOpenGenerator }: ItemEditorProps) {
  const template = findTemplate(initial.templateId);
  const [title, setTitle] = useState(initial.overview?.title ?? '');
  const [texts, setTexts] = useState(() => initialTexts(initial));
  const [custom, setCustom] = useState<CustomField[]>(() =>
    (initial.customFields ?? []).map((c) => ({ ...c, value: editingText(c.kind, c.value ?? '') })),
  );
  const [saving, setSaving] = useState(false);
  const [removingPasskey, setRemovingPasskey] = useState<string | null>(null);
  const titleRef = useRef<HTMLInputElement>(null);

  const setText = (key: string, text: string) => setTexts((prev) => new Map(prev).set(key, text));
  const setCustomAt = (index: number, change: Partial<CustomField>) =>
    setCustom((prev) => prev.map((c, i) => (i === index ? { ...c, ...change } : c)));

  const otpInvalid =
    (template?.fields ?? []).some(
      (f) => f.kind === 'totp' && otpValidationMessage(texts.get(f.key) ?? '') !== null,
    ) || custom.some((c) => c.kind === 'totp' && otpValidationMessage(c.value) !== null);

  const save = async () => {
    if (saving || otpInvalid) return;
    setSaving(true);
    try {
      await onSave(editedPlaintext(initial, title, texts, custom));
    } catch {
      // The provider has said why; the form keeps what was typed.
    } finally {
      setSaving(false);
    }
  };

  return (
    <form
      className="item-editor"
      aria-label={`Edit ${template?.name ?? 'item'}`}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="item-editor-scroll">
        <div className="item-editor-form">
          <label htmlFor="item-title" className="sr-only">
            Title
          </label>
          <input
            id="item-title"
            ref={titleRef}
            className="input item-editor-title"
            placeholder={template?.name}
            autoFocus
            dir="auto"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
          />
          {(template?.sections ?? []).map((section) => (
            <fieldset key={section} className="item-editor-section">
              <legend className="item-editor-section-title">{section}</legend>
              {template!.fields
                .filter((f) => f.section === section)
                .map((f) =>
                  f.kind === 'passkey' ? (
                    <PasskeyField
                      key={f.key}
                      label={f.label}
                      value={texts.get(f.key) ?? ''}
                      onRemove={() => setRemovingPasskey(f.key)}
                    />
                  ) : (
                    <FieldEditor
                      key={f.key}
                      label={f.label}
                      kind={f.kind}
                      value={texts.get(f.key) ?? ''}
                      onChange={(text) => setText(f.key, text)}
                      onGenerate={
                        f.kind === 'concealed' && GENERATED.test(f.label) && onOpenGenerator
                          ? onOpenGenerator
                          : undefined
                      }
                    />
                  ),
                )}
            </fieldset>
          ))}
          <fieldset className="item-editor-section">
            <legend className="item-editor-section-title">Custom Fields</legend>
            {custom.map((c, i) => (
              <CustomFieldRow
                key={i}
                index={i}
                field={c}
                onChange={(change) => setCustomAt(i, change)}
                onRemove={() => setCustom((prev) => prev.filter((_, j) => j !== i))}
              />
            ))}
            <button
              type="button"
              className="add-custom-field"
              onClick={() => setCustom((prev) => [...prev, { label: '', kind: 'text', value: '' }])}
            >
              <Plus size={14} aria-hidden="true" />
              Add custom field
            </button>
          </fieldset>
        </div>
      </div>
      <footer className="item-editor-footer">
        <Button variant="ghost" disabled={saving} onClick={onCancel}>
          Cancel
        </Button>
        <Button type="submit" disabled={saving || otpInvalid}>
          {saving ? 'Saving' : 'Save'}
        </Button>
      </footer>
      <ConfirmDialog
        open={removingPasskey !== null}
        title="Remove this passkey?"
        description="The passkey is deleted from this item when you save. You will need to create a new one on the site to sign in with a passkey again."
        confirmLabel="Remove passkey"
        destructive
        onCancel={() => setRemovingPasskey(null)}
        onConfirm={() => {
          if (removingPasskey !== null) setText(removingPasskey, '');
          setRemovingPasskey(null);
        }}
      />
    </form>
  );
}

function CustomFieldRow({
  index,
  field,
  onChange,
  onRemove,
}: {
  index: number;
  field: CustomField;
  onChange: (change: Partial<CustomField>) => void;
  onRemove: () => void;
}) {
  const labelName = `Custom field ${index + 1} label`;
  const valueName = field.label.trim() !== '' ? field.label : `Custom field ${index + 1} value`;
  let control;
  if (field.kind === 'passkey') {
    control = (
      <PasskeyField
        label={valueName}
        value={field.value}
        onRemove={() => onChange({ value: '' })}
      />
    );
  } else if (field.kind === 'totp') {
    control = (
      <AuthenticatorInput
        label={valueName}
        value={field.value}
        onChange={(value) => onChange({ value })}
      />
    );
  } else {
    const monthYear = field.kind === 'month-year';
    control = (
      <input
        className={`input${monthYear ? ' mono' : ''}`}
        aria-label={valueName}
        type={field.kind === 'concealed' ? 'password' : 'text'}
        inputMode={monthYear ? 'numeric' : undefined}
        maxLength={monthYear ? 7 : undefined}
        placeholder={monthYear ? 'MM/YY' : 'Value'}
        autoComplete="off"
        value={field.value}
        onChange={(e) =>
          onChange({ value: monthYear ? maskMonthYear(e.target.value) : e.target.value })
        }
      />
    );
  }
  return (
    <div className="custom-field-row">
      <div className="custom-field-controls">
        <input
          className="input input-compact"
          aria-label={labelName}
          placeholder="Label"
          value={field.label}
          onChange={(e) => onChange({ label: e.target.value })}
        />
        {control}
      </div>
      <button
        type="button"
        className="btn btn-ghost btn-sm icon-button"
        aria-label="Remove custom field"
        title="Remove custom field"
        onClick={onRemove}
      >
        <Trash2 size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
