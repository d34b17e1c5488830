// @vitest-environment jsdom
// Without platform animations (reduced motion, or an engine without them) the content must still
// come and go with the switch; the animated path is covered in the browser tests.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { Reveal } from './Reveal';

afterEach(cleanup);

describe('Reveal without animations', () => {
  it.each([
    ['starts open', true, [false, true, false]],
    ['starts closed', false, [true, false, true]],
  ])('%s, then follows every toggle at once', (_name, initial, toggles) => {
    const view = render(
      <Reveal open={initial} className="body">
        <input aria-label="inside" />
      </Reveal>,
    );
    expect(screen.queryByLabelText('inside') !== null).toBe(initial);
    for (const open of toggles) {
      view.rerender(
        <Reveal open={open} className="body">
          <input aria-label="inside" />
        </Reveal>,
      );
      expect(screen.queryByLabelText('inside') !== null, `open=${open}`).toBe(open);
    }
  });
});
