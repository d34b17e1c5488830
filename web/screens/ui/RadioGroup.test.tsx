// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { RadioGroup } from './RadioGroup';

afterEach(() => {
  cleanup();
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
