import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  Archive,
  ArchiveRestore,
  Eye,
  Pencil,
  Plus,
  Send,
  Star,
  Trash2,
  Undo2,
  Users,
} from 'lucide-react';
import {
  canManageVault,
  canWriteVault,
  deriveOverview,
  findTemplate,
  itemState,
  useVault,
  type DecryptedItem,
} from '../../vault';
import { stashPrefill } from '../../send/prefill';
import { Button } from '../ui/Button';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Monogram } from '../ui/Monogram';
import { itemTitle, templateName } from '../shell/navigation';
import { AuthenticatorDialog } from './AuthenticatorDialog';
import { FieldView } from './FieldView';
import {
  fieldValue,
  formatDateTime,
  linkTarget,
  linkText,
  setOtpField,
  shareSecret,
} from './itemRules';

type Confirm = 'archive' | 'delete' | 'remove-otp' | null;

/** One item as read: its header with the actions it allows, its fields and its dates. */
export function ItemView({
  item,
  onEdit,
  onManageAccess,
  focusOnShow = false,
  onFocusLost,
}: {
  item: DecryptedItem;
  onEdit: () => void;
  onManageAccess?: (vaultId: string) => void;
  /** Take the focus when shown (back from the editor): on "Edit", else on the view itself. */
  focusOnShow?: boolean;
  /** Called when the view goes away while it holds the focus, which would otherwise be lost. */
  onFocusLost?: () => void;
}) {
  const vault = useVault();
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [authenticator, setAuthenticator] = useState<'add' | 'replace' | null>(null);
  const article = useRef<HTMLElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);

  // Shown once per item (the view is keyed by it), so this runs when the view appears.
  useEffect(() => {
    if (focusOnShow) (editButton.current ?? article.current)?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Layout cleanup runs before the view's elements leave the document, so it can still tell
  // whether one of them has the focus.
  const focusLost = useRef(onFocusLost);
  useEffect(() => {
    focusLost.current = onFocusLost;
  });
  useLayoutEffect(() => {
    const el = article.current;
    return () => {
      if (el?.contains(document.activeElement)) focusLost.current?.();
    };
  }, []);
  // An action can replace the control it was started from ("Remove" gives way to "Add
  // authenticator"): when the focused control of this view is gone, the view itself keeps the
  // focus, so the next Tab goes on from here rather than from the top of the page.
  const lastFocused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const gone = lastFocused.current && !lastFocused.current.isConnected;
    if (gone && (document.activeElement === document.body || !document.activeElement)) {
      lastFocused.current = null;
      article.current?.focus();
    }
  });
  /** A control of this view by its accessible name, for the focus to land on after a dialog. */
  function control(name: string): HTMLElement | null {
    const root = article.current;
    const buttons = Array.from(root?.querySelectorAll<HTMLElement>('button') ?? []);
    return (
      buttons.find((b) =>
        (b.getAttribute('aria-label') ?? b.textContent ?? '').trim().startsWith(name),
      ) ?? root
    );
  }

  const { plain } = item;
  const owner = vault.vaults.find((v) => v.id === item.vaultId);
  const writable = !owner || canWriteVault(owner);
  const manageable = !!owner && canManageVault(owner);
  const shared = owner?.source === 'shared';
  const state = itemState(item);
  const title = itemTitle(item);
  const template = findTemplate(plain.templateId) ?? findTemplate(item.category);
  const login = item.category === 'login';
  const hasOtp = (fieldValue(plain, 'otp') ?? '').trim() !== '';
  const otpEditable = login && writable && state !== 'trashed';
  const secret = shareSecret(plain);
  const url = deriveOverview(plain).url;

  const values = new Map<string, string>();
  // The first field of a key counts, as everywhere else an item is read.
  for (const s of plain.sections ?? [])
    for (const f of s.fields ?? []) if (!values.has(f.key)) values.set(f.key, f.value);

  const ignore = () => undefined;
  const saveOtp = async (value: string) => {
    await vault.updateItem(item.id, setOtpField(plain, value));
  };

  const sections = (template?.sections ?? [])
    .map((section) => ({
      section,
      fields: (template?.fields ?? []).filter(
        (f) =>
          f.section === section &&
          typeof values.get(f.key) === 'string' &&
          values.get(f.key) !== '',
      ),
    }))
    .filter((s) => s.fields.length > 0);
  const singleMain = template?.sections.length === 1 && template.sections[0] === 'Main';

  return (
    <article
      className="item-detail"
      aria-label={title}
      ref={article}
      tabIndex={-1}
      onFocus={(e) => {
        // Dialogs opened from here are portals: their focus events pass through this handler too.
        if (e.currentTarget.contains(e.target)) lastFocused.current = e.target;
      }}
    >
      <header className="item-view-head">
        <Monogram title={title} size="lg" />
        <div className="item-view-heading">
          <div className="item-view-title-row">
            <h2 className="text-h1 item-detail-title" dir="auto">
              {title}
            </h2>
            <button
              type="button"
              className="btn btn-ghost btn-sm icon-button star-button"
              aria-label={plain.favorite ? 'Remove favorite' : 'Add favorite'}
              aria-pressed={plain.favorite === true}
              onClick={() => void vault.toggleFavorite(item.id).catch(ignore)}
            >
              <Star size={16} aria-hidden="true" fill={plain.favorite ? 'currentColor' : 'none'} />
            </button>
          </div>
          <p className="text-muted item-view-sub">
            <span>{templateName(item)}</span>
            {url ? (
              <>
                <span aria-hidden="true"> • </span>
                <a href={linkTarget(url)} target="_blank" rel="noopener noreferrer" dir="auto">
                  {linkText(url)}
                </a>
              </>
            ) : null}
          </p>
        </div>
        <div className="item-view-actions">
          {shared && !writable ? (
            <span className="pill">
              <Eye size={12} aria-hidden="true" /> Read-only
            </span>
          ) : null}
          {manageable && owner?.orgId && onManageAccess ? (
            <button
              type="button"
              className="btn btn-ghost btn-sm icon-button"
              aria-label="Manage access"
              title="Manage access"
              onClick={() => onManageAccess(owner.id)}
            >
              <Users size={16} aria-hidden="true" />
            </button>
          ) : null}
          {state === 'trashed' ? (
            writable ? (
              <Button
                size="sm"
                variant="secondary"
                onClick={() => void vault.restoreItem(item.id).catch(ignore)}
              >
                <Undo2 size={14} aria-hidden="true" />
                Restore
              </Button>
            ) : null
          ) : writable ? (
            <>
              <Button ref={editButton} size="sm" variant="secondary" onClick={onEdit}>
                <Pencil size={14} aria-hidden="true" />
                Edit
              </Button>
              {secret !== null ? (
                <Button
                  size="sm"
                  variant="secondary"
                  onClick={() => {
                    stashPrefill(secret);
                    window.location.assign('/send');
                  }}
                >
                  <Send size={14} aria-hidden="true" />
                  Share once
                </Button>
              ) : null}
              {state === 'archived' ? (
                <Button
                  size="sm"
                  variant="secondary"
                  onClick={() => void vault.archiveItem(item.id, false).catch(ignore)}
                >
                  <ArchiveRestore size={14} aria-hidden="true" />
                  Unarchive
                </Button>
              ) : (
                <Button size="sm" variant="secondary" onClick={() => setConfirm('archive')}>
                  <Archive size={14} aria-hidden="true" />
                  Archive
                </Button>
              )}
              <Button
                size="sm"
                variant="secondary"
                className="btn-danger-quiet"
                onClick={() => setConfirm('delete')}
              >
                <Trash2 size={14} aria-hidden="true" />
                Delete
              </Button>
            </>
          ) : null}
        </div>
      </header>

      <div className="item-view-body">
        {state === 'trashed' ? (
          <p className="alert alert-warning">
            This item is in Recently Deleted. Restore it to edit.
          </p>
        ) : null}
        {otpEditable && !hasOtp ? (
          <button
            type="button"
            className="add-authenticator"
            onClick={() => setAuthenticator('add')}
          >
            <Plus size={16} aria-hidden="true" />
            <span>
              <span className="add-authenticator-title">Add authenticator</span>
              <span className="text-caption text-muted">
                Two-factor codes for this login, from a setup key or QR code
              </span>
            </span>
          </button>
        ) : null}
        {sections.map(({ section, fields }) => (
          <section
            key={section}
            className="item-section"
            aria-label={singleMain ? undefined : section}
          >
            {singleMain ? null : <h3 className="item-section-title">{section}</h3>}
            {fields.map((f) => (
              <div key={f.key}>
                <FieldView label={f.label} value={values.get(f.key) ?? ''} kind={f.kind} />
                {f.key === 'otp' && otpEditable ? (
                  <div className="otp-actions">
                    <Button size="sm" variant="ghost" onClick={() => setAuthenticator('replace')}>
                      Replace
                    </Button>
                    <Button
                      size="sm"
                      variant="ghost"
                      className="btn-danger-quiet"
                      onClick={() => setConfirm('remove-otp')}
                    >
                      Remove
                    </Button>
                  </div>
                ) : null}
              </div>
            ))}
          </section>
        ))}
        {(plain.customFields ?? []).length > 0 ? (
          <section className="item-section" aria-label="Custom Fields">
            <h3 className="item-section-title">Custom Fields</h3>
            {plain.customFields.map((c, i) => (
              <FieldView key={i} label={c.label || 'Field'} value={c.value} kind={c.kind} />
            ))}
          </section>
        ) : null}
        <dl className="item-dates text-caption text-muted">
          <div>
            <dt>Created</dt>
            <dd>{formatDateTime(item.createdAt)}</dd>
          </div>
          <div>
            <dt>Last edited</dt>
            <dd>{formatDateTime(item.updatedAt)}</dd>
          </div>
        </dl>
      </div>

      <ConfirmDialog
        open={confirm === 'archive'}
        title="Archive this item?"
        description={
          <>
            “<bdi>{title}</bdi>” will move to Archived and out of your main list. You can unarchive
            it later.
          </>
        }
        confirmLabel="Archive"
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          setConfirm(null);
          void vault.archiveItem(item.id, true).catch(ignore);
        }}
      />
      <ConfirmDialog
        open={confirm === 'delete'}
        title="Delete this item?"
        description={
          <>
            “<bdi>{title}</bdi>” will move to Recently Deleted. You can restore it from Recently
            Deleted.
          </>
        }
        confirmLabel="Delete"
        destructive
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          setConfirm(null);
          void vault.trashItem(item.id).catch(ignore);
        }}
      />
      <ConfirmDialog
        open={confirm === 'remove-otp'}
        title="Remove this authenticator?"
        description="The one-time-password setup is deleted from this item. If you have no other copy of the key, you will need to set up two-factor again on the site to use it."
        confirmLabel="Remove authenticator"
        destructive
        returnFocus={() => control('Add authenticator')}
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          setConfirm(null);
          void saveOtp('').catch(ignore);
        }}
      />
      <AuthenticatorDialog
        open={authenticator !== null}
        replacing={authenticator === 'replace'}
        onClose={() => setAuthenticator(null)}
        returnFocus={() => control('Replace')}
        onSave={async (value) => {
          await saveOtp(value);
          setAuthenticator(null);
        }}
      />
    </article>
  );
}
