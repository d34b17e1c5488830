// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { mountOverEngine } from '../../testing/vault-screen';
import { GeneratorPanel } from './GeneratorPanel';

afterEach(cleanup);

const valueBox = () => screen.getByTestId('generated-value');
const bits = () => screen.getByTestId('generator-bits').textContent;
const sw = (name: string) => screen.getByRole('switch', { name });

async function nextValue(action: () => void): Promise<string> {
  const before = valueBox().textContent;
  act(action);
  await waitFor(() => expect(valueBox().textContent).not.toBe(before));
  return valueBox().textContent!;
}

async function mountPanel(onUse?: (v: string) => void) {
  const mounted = mountOverEngine(<GeneratorPanel onUse={onUse} />);
  await waitFor(() => expect(valueBox().textContent).not.toBe(''));
  return mounted;
}

function recent(): string[] {
  const section = screen.queryByRole('region', { name: 'Recent' });
  if (!section) return [];
  return within(section)
    .getAllByRole('button')
    .map((b) => b.textContent!);
}

function setSlider(name: string, value: number) {
  fireEvent.change(screen.getByRole('slider', { name }), { target: { value: String(value) } });
}

describe('defaults', () => {
  it('opens on a 20-character password from all four classes, 129 bits', async () => {
    await mountPanel();
    expect(screen.getByRole('radio', { name: 'Password' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    expect(valueBox().textContent).toHaveLength(20);
    expect(bits()).toBe('129 bits');
    for (const name of ['A-Z', 'a-z', '0-9', '!@#$'])
      expect(sw(name).getAttribute('aria-checked')).toBe('true');
    expect(sw('No look-alikes').getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('slider', { name: 'Length' })).toHaveProperty('value', '20');
    expect(recent()).toEqual([]);
  });

  it('switches to a five-word passphrase with "Add a number" already on', async () => {
    await mountPanel();
    const phrase = await nextValue(() =>
      fireEvent.click(screen.getByRole('radio', { name: 'Passphrase' })),
    );
    expect(phrase.split('-')).toHaveLength(5);
    expect(phrase).toMatch(/\d/);
    expect(phrase.replace(/\d/g, '')).toMatch(/^[a-z]+(-[a-z]+){4}$/);
    expect(sw('Add a number').getAttribute('aria-checked')).toBe('true');
    expect(sw('Capitalize').getAttribute('aria-checked')).toBe('false');
    expect(bits()).toBe('52 bits');
  });
});

describe('options produce what they promise', () => {
  const passwordCases: {
    name: string;
    act: () => void;
    check: RegExp;
    length: number;
    bits: string;
  }[] = [
    {
      name: 'shortest length',
      act: () => setSlider('Length', 8),
      check: /^.{8}$/,
      length: 8,
      bits: `${Math.round(8 * Math.log2(87))} bits`,
    },
    {
      name: 'longest length',
      act: () => setSlider('Length', 64),
      check: /^.{64}$/,
      length: 64,
      bits: `${Math.round(64 * Math.log2(87))} bits`,
    },
    {
      name: 'digits only without look-alikes draws from 2-9',
      act: () => {
        fireEvent.click(sw('A-Z'));
        fireEvent.click(sw('a-z'));
        fireEvent.click(sw('!@#$'));
        fireEvent.click(sw('No look-alikes'));
      },
      check: /^[2-9]{20}$/,
      length: 20,
      bits: `${Math.round(20 * Math.log2(8))} bits`,
    },
  ];
  it.each(passwordCases)('password: $name', async (c) => {
    await mountPanel();
    act(c.act);
    await waitFor(() => expect(valueBox().textContent).toMatch(c.check));
    expect(valueBox().textContent).toHaveLength(c.length);
    expect(bits()).toBe(c.bits);
  });

  const phraseCases: { name: string; act: () => void; check: RegExp; bits: string }[] = [
    {
      name: 'fewest words',
      act: () => setSlider('Words', 3),
      check: /^[a-z]+\d?-[a-z]+\d?-[a-z]+\d?$/,
      bits: `${Math.round(3 * Math.log2(1296))} bits`,
    },
    {
      name: 'most words',
      act: () => setSlider('Words', 10),
      check: /^[a-z]+\d?(-[a-z]+\d?){9}$/,
      bits: `${Math.round(10 * Math.log2(1296))} bits`,
    },
    {
      name: 'blank separator gives single blanks',
      act: () => fireEvent.click(screen.getByRole('button', { name: 'Space' })),
      check: /^[a-z]+\d?( [a-z]+\d?){4}$/,
      bits: '52 bits',
    },
    {
      name: 'capitalised words without a number',
      act: () => {
        fireEvent.click(sw('Capitalize'));
        fireEvent.click(sw('Add a number'));
      },
      check: /^[A-Z][a-z]+(-[A-Z][a-z]+){4}$/,
      bits: '52 bits',
    },
  ];
  it.each(phraseCases)('passphrase: $name', async (c) => {
    await mountPanel();
    await nextValue(() => fireEvent.click(screen.getByRole('radio', { name: 'Passphrase' })));
    act(c.act);
    await waitFor(() => expect(valueBox().textContent).toMatch(c.check));
    expect(bits()).toBe(c.bits);
  });

  it('shows the blank separator as ␣ and highlights the chosen one', async () => {
    await mountPanel();
    act(() => fireEvent.click(screen.getByRole('radio', { name: 'Passphrase' })));
    const blank = screen.getByRole('button', { name: 'Space' });
    expect(blank.textContent).toBe('␣');
    expect(screen.getByRole('button', { name: '-' }).getAttribute('aria-pressed')).toBe('true');
    act(() => fireEvent.click(blank));
    expect(blank.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: '-' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('keeps the previous value and reads 0 bits with every class off', async () => {
    await mountPanel();
    await nextValue(() => fireEvent.click(sw('A-Z')));
    await nextValue(() => fireEvent.click(sw('a-z')));
    await nextValue(() => fireEvent.click(sw('0-9')));
    const kept = valueBox().textContent;
    const historyBefore = recent();
    act(() => fireEvent.click(sw('!@#$')));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(valueBox().textContent).toBe(kept);
    expect(bits()).toBe('0 bits');
    expect(recent()).toEqual(historyBefore);
  });
});

describe('history', () => {
  it('pushes each replaced value to the front and keeps eight', async () => {
    await mountPanel();
    const seen = [valueBox().textContent!];
    for (let i = 0; i < 9; i++) {
      seen.push(
        await nextValue(() => fireEvent.click(screen.getByRole('button', { name: 'Regenerate' }))),
      );
    }
    // Ten values seen: the current one, eight in history newest first, the first one dropped.
    expect(recent()).toEqual(seen.slice(1, 9).reverse());
    expect(recent()).not.toContain(seen[0]);
  });

  it('copies an earlier value when its line is pressed', async () => {
    const { clipboard, notifier } = await mountPanel();
    const first = valueBox().textContent!;
    await nextValue(() => fireEvent.click(screen.getByRole('button', { name: 'Regenerate' })));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: first }));
    });
    await waitFor(() => expect(clipboard.text).toBe(first));
    expect(notifier.log).toContain(
      'success: Password copied to clipboard | Clears automatically in 30 seconds.',
    );
  });
});

describe('copy and use', () => {
  it('copies the current value, shows the check until the next value', async () => {
    const { clipboard, notifier } = await mountPanel();
    const copy = screen.getByRole('button', { name: 'Copy' });
    await act(async () => {
      fireEvent.click(copy);
    });
    await waitFor(() => expect(copy.getAttribute('data-copied')).toBe('true'));
    expect(clipboard.text).toBe(valueBox().textContent);
    expect(notifier.log[notifier.log.length - 1]).toMatch(/^success: Password copied/);
    await nextValue(() => fireEvent.click(screen.getByRole('button', { name: 'Regenerate' })));
    expect(copy.getAttribute('data-copied')).toBeNull();
  });

  it('copies passphrases under the same message', async () => {
    const { clipboard, notifier } = await mountPanel();
    const phrase = await nextValue(() =>
      fireEvent.click(screen.getByRole('radio', { name: 'Passphrase' })),
    );
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    });
    await waitFor(() => expect(clipboard.text).toBe(phrase));
    expect(notifier.log[notifier.log.length - 1]).toMatch(/^success: Password copied/);
  });

  it('offers "Use this password" only with a receiver, handing over the current value', async () => {
    await mountPanel();
    expect(screen.queryByRole('button', { name: 'Use this password' })).toBeNull();
    cleanup();
    const onUse = vi.fn();
    await mountPanel(onUse);
    const current = await nextValue(() =>
      fireEvent.click(screen.getByRole('button', { name: 'Regenerate' })),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Use this password' }));
    expect(onUse).toHaveBeenCalledWith(current);
  });
});
