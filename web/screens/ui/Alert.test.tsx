// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { Alert, type AlertTone } from './Alert';

afterEach(cleanup);

describe('Alert', () => {
  it.each<[AlertTone | undefined, string]>([
    [undefined, 'alert'],
    ['danger', 'alert'],
    ['warning', 'alert'],
    ['info', 'note'],
  ])('tone %s is announced as %s', (tone, role) => {
    render(<Alert tone={tone}>Something happened</Alert>);
    expect(screen.getByRole(role).textContent).toBe('Something happened');
  });
});
