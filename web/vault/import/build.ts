// Lays an import draft out on its category's template: known keys fill template fields, the
// rest is kept as custom fields so that nothing from the export is lost.
import {
  deriveOverview,
  getTemplate,
  newItemFromTemplate,
  type ItemPlaintext,
  type Template,
} from '../catalog';
import { guessKind } from './normalize';
import type { ImportDraft } from './types';

// Imports build thousands of records from a handful of templates.
const keysOfTemplate = new WeakMap<Template, Set<string>>();

function templateKeys(template: Template): Set<string> {
  let keys = keysOfTemplate.get(template);
  if (!keys) {
    keys = new Set(template.fields.map((f) => f.key));
    keysOfTemplate.set(template, keys);
  }
  return keys;
}

export function buildPlainFromDraft(draft: ImportDraft): ItemPlaintext {
  const template = getTemplate(draft.category);
  const plain = newItemFromTemplate(template.id, draft.title);
  const keys = templateKeys(template);
  const filled = new Map<string, string>();

  for (const field of draft.fields) {
    if (field.key !== undefined && keys.has(field.key) && !filled.has(field.key)) {
      filled.set(field.key, field.value);
      continue;
    }
    const label = field.label || field.key || 'Field';
    plain.customFields.push({ label, kind: field.kind ?? guessKind(label), value: field.value });
  }
  for (const url of draft.extraUrls ?? []) {
    if (url !== '') plain.customFields.push({ label: 'Website', kind: 'url', value: url });
  }
  if (draft.createdAt !== undefined) {
    plain.customFields.push({ label: 'Created (imported)', kind: 'date', value: draft.createdAt });
  }
  if (draft.updatedAt !== undefined) {
    plain.customFields.push({ label: 'Modified (imported)', kind: 'date', value: draft.updatedAt });
  }

  for (const section of plain.sections) {
    for (const f of section.fields) f.value = filled.get(f.key) ?? '';
  }
  const tags: string[] = [];
  for (const tag of draft.tags) {
    const t = tag.trim();
    if (t !== '' && !tags.includes(t)) tags.push(t);
  }
  plain.tags = tags;
  plain.favorite = draft.favorite;
  plain.overview = deriveOverview(plain);
  return plain;
}
