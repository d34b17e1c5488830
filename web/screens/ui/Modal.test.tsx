// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Modal } from './Modal';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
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

  it('gives the keyboard to the dialog opened last, and back once it closes', () => {
    vi.useFakeTimers();
    const outer = vi.fn();
    const inner = vi.fn();
    const view = (innerOpen: boolean) => (
      <>
        <Modal open onClose={outer} title="Console">
          <button type="button">Outer action</button>
        </Modal>
        <Modal open={innerOpen} onClose={inner} title="Invite">
          <input aria-label="Email" />
          <button type="button">Send</button>
        </Modal>
      </>
    );
    const { rerender } = render(view(true));
    act(() => {
      vi.advanceTimersByTime(30);
    });
    // Mid-panel Tab is the browser's to move; the console beneath must not pull focus away.
    const email = screen.getByLabelText('Email');
    email.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(email);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();

    rerender(view(false));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(outer).toHaveBeenCalledTimes(1);
    expect(inner).toHaveBeenCalledTimes(1);
  });

  it('renders nothing while closed', () => {
    render(
      <Modal open={false} onClose={() => undefined} title="Hidden">
        <p>body</p>
      </Modal>,
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('lets only the innermost of two open dialogs answer Escape and Tab', () => {
    vi.useFakeTimers();
    const outerClose = vi.fn();
    const innerClose = vi.fn();
    const tree = (innerOpen: boolean) => (
      <Modal open onClose={outerClose} title="Settings">
        <button type="button">Outer action</button>
        <Modal open={innerOpen} onClose={innerClose} title="Delete account">
          <button type="button">Inner action</button>
        </Modal>
      </Modal>
    );
    // As in use: the inner dialog opens from the outer one, after it.
    const { rerender } = render(tree(false));
    rerender(tree(true));
    act(() => {
      vi.advanceTimersByTime(30);
    });
    const inner = screen.getByRole('dialog', { name: 'Delete account' });
    screen.getByRole('button', { name: 'Inner action' }).focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(inner.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(innerClose).toHaveBeenCalledTimes(1);
    expect(outerClose).not.toHaveBeenCalled();
    // Once the inner one is gone, the outer one answers again.
    rerender(tree(false));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(outerClose).toHaveBeenCalledTimes(1);
  });
});
