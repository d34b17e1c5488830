import { useEffect, useRef, useState, type DragEvent } from 'react';
import {
  ArrowLeft,
  ArrowRight,
  CircleCheck,
  FileArchive,
  FileSpreadsheet,
  ShieldCheck,
  TriangleAlert,
  Upload,
} from 'lucide-react';
import {
  getTemplate,
  useVault,
  type DuplicateMatch,
  type ImportProgress,
  type ImportReport,
  type ImportTarget,
  type ParseResult,
} from '../../vault';
import { toast } from '../notifications';
import { Button } from '../ui/Button';
import { CategoryIcon } from '../ui/CategoryIcon';
import { Modal } from '../ui/Modal';
import { Spinner } from '../ui/Spinner';
import {
  IMPORT_SOURCES,
  LIST_LIMIT,
  attachmentsNotImportedLine,
  categoryRows,
  defaultMapping,
  failedHeading,
  failures,
  findDuplicates,
  newTargetFor,
  parseNotesHeading,
  progressPercent,
  skipDuplicatesLabel,
  skipSet,
  skippedAttachmentsWarning,
  unknownCategoryLine,
  type ImportSource,
} from './importRules';
import { parseOffThread } from './parseOffThread';
import './import.css';

type Step = 'source' | 'file' | 'preview' | 'mapping' | 'importing' | 'done';

/** How long after closing the dialog clears itself, once its closing animation is over. */
export const RESET_DELAY_MS = 250;

const NEW_VAULT = '__new__';

export function ImportDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { vaults, items, importItems } = useVault();
  const [step, setStep] = useState<Step>('source');
  const [source, setSource] = useState<ImportSource | null>(null);
  const [parse, setParse] = useState<ParseResult | null>(null);
  const [duplicates, setDuplicates] = useState<DuplicateMatch[]>([]);
  const [skipDuplicates, setSkipDuplicates] = useState(true);
  const [mapping, setMapping] = useState<Record<string, ImportTarget>>({});
  const [progress, setProgress] = useState<ImportProgress>({ done: 0, total: 0, currentVault: '' });
  const [report, setReport] = useState<ImportReport | null>(null);
  const [dragging, setDragging] = useState(false);
  const [parsing, setParsing] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  // Each opening is a session: results of work begun in an earlier one are dropped.
  const session = useRef(0);
  // The engine reports every answered upload; the screen takes the latest once per frame.
  const latestProgress = useRef<ImportProgress | null>(null);
  const progressFrame = useRef<number | null>(null);

  function cancelProgressFrame() {
    if (progressFrame.current !== null) cancelAnimationFrame(progressFrame.current);
    progressFrame.current = null;
    latestProgress.current = null;
  }

  function showProgress(p: ImportProgress) {
    latestProgress.current = p;
    if (progressFrame.current !== null) return;
    progressFrame.current = requestAnimationFrame(() => {
      progressFrame.current = null;
      if (latestProgress.current) setProgress(latestProgress.current);
    });
  }

  useEffect(() => cancelProgressFrame, []);

  function reset() {
    session.current += 1;
    cancelProgressFrame();
    setStep('source');
    setSource(null);
    setParse(null);
    setDuplicates([]);
    setSkipDuplicates(true);
    setMapping({});
    setProgress({ done: 0, total: 0, currentVault: '' });
    setReport(null);
    setDragging(false);
    setParsing(false);
  }

  // Reopened before the delayed reset ran, the dialog would show the last run's step and report:
  // the reset that closing promised then happens at once.
  const resetPending = useRef(false);
  useEffect(() => {
    if (open) {
      if (resetPending.current) {
        resetPending.current = false;
        reset();
      }
      return;
    }
    resetPending.current = true;
    const timer = window.setTimeout(() => {
      resetPending.current = false;
      reset();
    }, RESET_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [open]);

  async function readFile(file: File) {
    if (!source || parsing) return;
    const mine = session.current;
    setParsing(true);
    try {
      const result = await parseOffThread(source.id, file, source.readAs);
      if (mine !== session.current) return;
      if (result.summary.totalItems === 0) {
        toast.error('No items found in that file.');
        return;
      }
      setParse(result);
      setDuplicates(findDuplicates(result, items));
      setSkipDuplicates(true);
      setMapping(defaultMapping(result));
      setStep('preview');
    } catch (e) {
      if (mine === session.current)
        toast.error((e as Error)?.message || 'Could not read that file.');
    } finally {
      if (mine === session.current) setParsing(false);
    }
  }

  async function runImport() {
    if (!parse) return;
    const mine = session.current;
    setProgress({ done: 0, total: parse.summary.totalItems, currentVault: '' });
    setStep('importing');
    try {
      const result = await importItems(parse, mapping, skipSet(duplicates, skipDuplicates), (p) => {
        if (mine === session.current) showProgress(p);
      });
      if (mine !== session.current) return;
      cancelProgressFrame();
      setReport(result);
      setStep('done');
    } catch (e) {
      if (mine !== session.current) return;
      cancelProgressFrame();
      toast.error((e as Error)?.message || 'Import failed.');
      setStep('mapping');
    }
  }

  function onDrop(e: DragEvent) {
    e.preventDefault();
    setDragging(false);
    const file = e.dataTransfer.files[0];
    if (file) void readFile(file);
  }

  const back = (to: Step, heading: string) => (
    <div className="import-step-head">
      <button
        type="button"
        className="btn btn-ghost btn-sm import-back"
        aria-label="Back"
        onClick={() => setStep(to)}
      >
        <ArrowLeft size={16} aria-hidden="true" />
      </button>
      <h3 className="text-h3">{heading}</h3>
    </div>
  );

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Import data"
      description="Bring your logins in from another manager. Everything is parsed and encrypted on this device."
      size="lg"
      className="import-modal"
    >
      <div className="import-body">
        {step === 'source' ? (
          <div className="import-step">
            <p>Choose where you are importing from.</p>
            <div className="import-sources">
              {IMPORT_SOURCES.map((s) => {
                const Icon = s.readAs === 'bytes' ? FileArchive : FileSpreadsheet;
                return (
                  <button
                    key={s.id}
                    type="button"
                    className="card import-source"
                    onClick={() => {
                      setSource(s);
                      setStep('file');
                    }}
                  >
                    <Icon size={22} aria-hidden="true" />
                    <span className="import-source-name">{s.name}</span>
                    <span className="text-caption text-muted">{s.hint}</span>
                  </button>
                );
              })}
            </div>
            <div className="alert alert-info" role="note">
              <ShieldCheck size={16} aria-hidden="true" />
              <div>
                Your file is read and decrypted only in this browser. Nothing is uploaded in
                plaintext.
              </div>
            </div>
          </div>
        ) : null}

        {step === 'file' && source ? (
          <div className="import-step">
            {back('source', `Import from ${source.name}`)}
            <button
              type="button"
              className="import-drop"
              data-dragging={dragging || undefined}
              disabled={parsing}
              onClick={() => fileInput.current?.click()}
              onDragEnter={(e) => {
                e.preventDefault();
                setDragging(true);
              }}
              onDragOver={(e) => {
                e.preventDefault();
                if (!dragging) setDragging(true);
              }}
              onDragLeave={() => setDragging(false)}
              onDrop={onDrop}
            >
              {parsing ? (
                <>
                  <Spinner size={22} />
                  <span>Reading your file…</span>
                </>
              ) : (
                <>
                  <Upload size={24} aria-hidden="true" />
                  <span className="import-drop-title">{`Drop your ${source.name} export here`}</span>
                  <span className="text-caption text-muted">
                    {`or click to browse. Expecting ${source.accept.split(',')[0]}`}
                  </span>
                </>
              )}
            </button>
            <input
              ref={fileInput}
              type="file"
              accept={source.accept}
              hidden
              aria-hidden="true"
              tabIndex={-1}
              data-testid="import-file-input"
              onChange={(e) => {
                const file = e.currentTarget.files?.[0];
                // Cleared so that choosing the same file again reads it again.
                e.currentTarget.value = '';
                if (file) void readFile(file);
              }}
            />
          </div>
        ) : null}

        {step === 'preview' && parse ? (
          <div className="import-step">
            {back('file', 'Review what will be imported')}
            <div className="import-figures">
              <Figure label="Items" value={parse.summary.totalItems} />
              <Figure label="Vaults" value={parse.vaults.length} />
              <Figure
                label="Duplicates"
                value={duplicates.length}
                tone={duplicates.length > 0 ? 'warning' : undefined}
              />
            </div>
            <section className="import-section" aria-labelledby="import-vaults">
              <h4 id="import-vaults" className="text-label text-muted">
                Vaults
              </h4>
              <ul className="import-lines">
                {parse.summary.vaults.map((v) => (
                  <li key={v.sourceId}>
                    <span>{v.name}</span>
                    <span className="text-muted tabular">{`${v.itemCount} items`}</span>
                  </li>
                ))}
              </ul>
            </section>
            <section className="import-section" aria-labelledby="import-categories">
              <h4 id="import-categories" className="text-label text-muted">
                Categories
              </h4>
              <ul className="import-categories">
                {categoryRows(parse.summary.categoryCounts).map(([id, n]) => (
                  <li key={id}>
                    <CategoryIcon category={id} size={15} />
                    <span>{getTemplate(id).name}</span>
                    <span className="text-muted tabular">{n}</span>
                  </li>
                ))}
              </ul>
              {parse.summary.unknownCategoryCount > 0 ? (
                <p className="text-caption text-muted">
                  {unknownCategoryLine(parse.summary.unknownCategoryCount)}
                </p>
              ) : null}
            </section>
            {parse.summary.skippedAttachmentCount > 0 ? (
              <div className="alert alert-warning" role="note">
                <TriangleAlert size={16} aria-hidden="true" />
                <div>{skippedAttachmentsWarning(parse.summary.skippedAttachmentCount)}</div>
              </div>
            ) : null}
            {duplicates.length > 0 ? (
              <label className="import-skip">
                <input
                  type="checkbox"
                  checked={skipDuplicates}
                  onChange={(e) => setSkipDuplicates(e.currentTarget.checked)}
                />
                <span>
                  <span>{skipDuplicatesLabel(duplicates.length)}</span>
                  <span className="text-caption text-muted">
                    Uncheck to import them anyway (you can clean up later).
                  </span>
                </span>
              </label>
            ) : null}
            {parse.warnings.length > 0 ? (
              <details className="import-details">
                <summary>{parseNotesHeading(parse.warnings.length)}</summary>
                <ul>
                  {parse.warnings.slice(0, LIST_LIMIT).map((w, i) => (
                    <li key={i}>{w}</li>
                  ))}
                </ul>
              </details>
            ) : null}
            <div className="modal-actions">
              <Button variant="secondary" onClick={() => setStep('file')}>
                Back
              </Button>
              <Button onClick={() => setStep('mapping')}>Choose vaults</Button>
            </div>
          </div>
        ) : null}

        {step === 'mapping' && parse ? (
          <div className="import-step">
            {back('preview', 'Choose where each vault lands')}
            <p className="text-muted">
              Each imported vault becomes a new vault by default. You can merge one into a vault you
              already have.
            </p>
            <ul className="import-mapping">
              {parse.vaults.map((v) => {
                const target = mapping[v.sourceId];
                const selectId = `import-target-${v.sourceId}`;
                return (
                  <li key={v.sourceId}>
                    <div className="import-mapping-source">
                      <label htmlFor={selectId}>{v.name}</label>
                      <span className="text-caption text-muted">{`${v.items.length} items`}</span>
                    </div>
                    <ArrowRight size={16} aria-hidden="true" className="text-muted" />
                    <select
                      id={selectId}
                      className="input import-select"
                      value={target?.kind === 'existing' ? target.vaultId : NEW_VAULT}
                      onChange={(e) => {
                        const value = e.currentTarget.value;
                        setMapping((m) => ({
                          ...m,
                          [v.sourceId]:
                            value === NEW_VAULT
                              ? newTargetFor(v.name)
                              : { kind: 'existing', vaultId: value },
                        }));
                      }}
                    >
                      <option value={NEW_VAULT}>{`New vault: ${v.name}`}</option>
                      {vaults.map((t) => (
                        <option key={t.id} value={t.id}>{`Into: ${t.name}`}</option>
                      ))}
                    </select>
                  </li>
                );
              })}
            </ul>
            <div className="modal-actions">
              <Button variant="secondary" onClick={() => setStep('preview')}>
                Back
              </Button>
              <Button onClick={() => void runImport()}>
                {`Import ${parse.summary.totalItems} items`}
              </Button>
            </div>
          </div>
        ) : null}

        {step === 'importing' ? (
          <div className="import-step import-progress">
            <Spinner size={22} />
            <div className="import-progress-line">
              <span>Encrypting and uploading…</span>
              <span className="tabular" data-testid="import-progress-count">
                {`${progress.done} / ${progress.total}`}
              </span>
            </div>
            <div
              className="import-bar"
              role="progressbar"
              aria-label="Import progress"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progressPercent(progress.done, progress.total)}
            >
              <span style={{ width: `${progressPercent(progress.done, progress.total)}%` }} />
            </div>
            <p className="text-caption text-muted">{progress.currentVault}</p>
          </div>
        ) : null}

        {step === 'done' && report ? (
          <div className="import-step import-done">
            <CircleCheck size={44} aria-hidden="true" className="text-success" />
            <h3 className="text-h3">Import complete</h3>
            <p className="text-muted">Your items are in your vault and synced.</p>
            <div className="import-figures">
              <Figure label="Imported" value={report.imported} tone="success" />
              <Figure label="Skipped" value={report.skipped} />
              <Figure
                label="Failed"
                value={report.failed}
                tone={report.failed > 0 ? 'warning' : undefined}
              />
            </div>
            {report.skippedAttachments > 0 ? (
              <p className="text-caption text-muted">
                {attachmentsNotImportedLine(report.skippedAttachments)}
              </p>
            ) : null}
            {report.failed > 0 ? (
              <details className="import-details import-details-warning">
                <summary>{failedHeading(report.failed)}</summary>
                <ul>
                  {failures(report)
                    .slice(0, LIST_LIMIT)
                    .map((r, i) => (
                      <li key={i}>{`${r.title}: ${r.reason ?? ''}`}</li>
                    ))}
                </ul>
              </details>
            ) : null}
            <div className="modal-actions">
              <Button onClick={onClose}>Done</Button>
            </div>
          </div>
        ) : null}
      </div>
    </Modal>
  );
}

function Figure({
  label,
  value,
  tone,
}: {
  label: string;
  value: number;
  tone?: 'warning' | 'success';
}) {
  return (
    <div className="import-figure" data-testid={`figure-${label}`}>
      <span className={`import-figure-value tabular${tone ? ` text-${tone}` : ''}`}>{value}</span>
      <span className="text-caption text-muted">{label}</span>
    </div>
  );
}
