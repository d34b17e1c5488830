// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { CopyButton } from './CopyButton';

describe('CopyButton', () => {
  const writeText = vi.fn<(text: string) => Promise<void>>();

  beforeEach(() => {
    vi.useFakeTimers();
    writeText.mockReset();
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  async function press(name: string) {
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name }));
    });
  }

  it('copies, confirms for 1.8 s, and restarts the confirmation on a new press', async () => {
    writeText.mockResolvedValue();
    const onCopied = vi.fn();
    render(<CopyButton value="s3cr3t" label="Copy secret" onCopied={onCopied} />);
    await press('Copy secret');
    expect(writeText).toHaveBeenCalledWith('s3cr3t');
    expect(onCopied).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button').textContent).toBe('Copied');

    act(() => vi.advanceTimersByTime(1000));
    await press('Copied');
    expect(onCopied).toHaveBeenCalledTimes(2);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button').textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(800));
    expect(screen.getByRole('button').textContent).toBe('Copy secret');
  });

  it('clears its own copy after 30 seconds, and leaves a newer one alone', async () => {
    let held = '';
    writeText.mockImplementation(async (text) => void (held = text));
    const readText = vi.fn(async () => held);
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText, readText },
      configurable: true,
    });
    render(<CopyButton value="s3cr3t" label="Copy secret" />);
    await press('Copy secret');
    await act(async () => void (await vi.advanceTimersByTimeAsync(29_999)));
    expect(held).toBe('s3cr3t');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(held).toBe('');

    await press('Copy secret');
    held = 'copied elsewhere';
    await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)));
    expect(held).toBe('copied elsewhere');
  });

  it('does nothing more when the clipboard refuses', async () => {
    writeText.mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    const onCopied = vi.fn();
    render(<CopyButton value="x" onCopied={onCopied} />);
    await press('Copy');
    expect(onCopied).not.toHaveBeenCalled();
    expect(screen.getByRole('button').textContent).toBe('Copy');
  });
});
