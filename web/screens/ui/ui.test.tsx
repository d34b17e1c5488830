// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ConfirmDialog, Modal, RadioGroup, Switch } from './index';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('RadioGroup', () => {
  const options = ['a', 'b', 'c'].map((v) => ({ value: v, label: v.toUpperCase() }));

  function Harness({ initial = 'b' }: { initial?: string }) {
    const [value, setValue] = useState(initial);
    return <RadioGroup label="Letters" options={options} value={value} onChange={setValue} />;
  }

  const checked = () =>
    screen.getAllByRole('radio').filter((r) => r.getAttribute('aria-checked') === 'true');

  it('makes only the chosen option a Tab stop', () => {
    render(<Harness />);
    expect(screen.getAllByRole('radio').map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
    expect(screen.getByRole('radiogroup', { name: 'Letters' })).toBeTruthy();
  });

  it.each([
    ['ArrowRight', 'b', 'C'],
    ['ArrowDown', 'c', 'A'],
    ['ArrowLeft', 'b', 'A'],
    ['ArrowUp', 'a', 'C'],
  ])('%s from %s chooses and focuses %s (wrapping)', (key, from, want) => {
    render(<Harness initial={from} />);
    fireEvent.keyDown(checked()[0], { key });
    expect(checked().map((r) => r.textContent)).toEqual([want]);
    expect(document.activeElement?.textContent).toBe(want);
    expect(
      screen
        .getAllByRole('radio')
        .filter((r) => r.tabIndex === 0)
        .map((r) => r.textContent),
    ).toEqual([want]);
  });

  it('leaves other keys alone', () => {
    render(<Harness />);
    fireEvent.keyDown(checked()[0], { key: 'Enter' });
    fireEvent.keyDown(checked()[0], { key: 'Home' });
    expect(checked().map((r) => r.textContent)).toEqual(['B']);
  });
});

describe('Switch', () => {
  it('reports its state and toggles on click', () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <Switch checked={false} onCheckedChange={onChange} label="Notify" />,
    );
    const sw = screen.getByRole('switch', { name: 'Notify' });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(<Switch checked onCheckedChange={onChange} label="Notify" />);
    expect(sw.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sw);
    expect(onChange).toHaveBeenLastCalledWith(false);
  });
});

describe('Modal', () => {
  function renderModal(onClose = vi.fn()) {
    vi.useFakeTimers();
    render(
      <Modal open onClose={onClose} title="Rename vault" description="Pick a new name.">
        <input aria-label="Name" />
        <button type="button">Save</button>
      </Modal>,
    );
    act(() => {
      vi.advanceTimersByTime(30);
    });
    return onClose;
  }

  it('is a labelled modal dialog that focuses its first control after opening', () => {
    renderModal();
    const dialog = screen.getByRole('dialog', { name: 'Rename vault' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-describedby')).toBeTruthy();
    // The close button comes first in the header.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
  });

  it('keeps Tab and Shift+Tab inside the panel', () => {
    renderModal();
    const close = screen.getByRole('button', { name: 'Close' });
    const save = screen.getByRole('button', { name: 'Save' });
    save.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['the backdrop', () => fireEvent.click(document.querySelector('.modal-backdrop')!)],
  ])('closes on %s', (_name, act) => {
    const onClose = renderModal();
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('renders nothing while closed', () => {
    render(
      <Modal open={false} onClose={() => undefined} title="Hidden">
        <p>body</p>
      </Modal>,
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('ConfirmDialog', () => {
  it('focuses the confirm button and cancels with Escape', () => {
    vi.useFakeTimers();
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <ConfirmDialog
        open
        title="Delete item?"
        description="It moves to Recently Deleted."
        confirmLabel="Delete"
        destructive
        onConfirm={onConfirm}
        onCancel={onCancel}
      />,
    );
    act(() => {
      vi.advanceTimersByTime(30);
    });
    const confirm = screen.getByRole('button', { name: 'Delete' });
    expect(document.activeElement).toBe(confirm);
    expect(confirm.className).toContain('btn-danger');
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
