// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { Field, Input } from './Field';

afterEach(cleanup);

describe('Field', () => {
  it('names its control and shows the hint while there is no error', () => {
    render(
      <Field label="Email" htmlFor="email" hint="We never share it.">
        <Input id="email" />
      </Field>,
    );
    expect(screen.getByRole('textbox', { name: 'Email' })).toBeTruthy();
    expect(screen.getByText('We never share it.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('announces an error in place of the hint, where the control can point to it', () => {
    render(
      <Field
        label="Email"
        htmlFor="email"
        hint="We never share it."
        error="Not an email"
        errorId="email-error"
      >
        <Input id="email" invalid aria-describedby="email-error" />
      </Field>,
    );
    const input = screen.getByRole('textbox', { name: 'Email' });
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('alert').textContent).toBe('Not an email');
    expect(document.getElementById(input.getAttribute('aria-describedby')!)?.textContent).toBe(
      'Not an email',
    );
    expect(screen.queryByText('We never share it.')).toBeNull();
  });
});
