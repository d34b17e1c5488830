// React alone: a bare sign-in form with controlled fields and a submit handler, rendered the way
// the main page renders its first screen (a root, the render flushed in the script's own task,
// under StrictMode), with none of the page's code and no stylesheet. What is left above this
// page's figure is the main page's own.
import { createElement as h, StrictMode, useLayoutEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

function Field({ label, type, value, onChange }) {
  return h(
    'label',
    null,
    label,
    h('input', { type, value, onChange: (e) => onChange(e.target.value) }),
  );
}

function SignInForm() {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [submitting, setSubmitting] = useState(false);
  // The same mark as the main page's sign-in screen, at the same moment: the form committed.
  useLayoutEffect(() => {
    performance.mark('signin-form');
  }, []);
  return h(
    'form',
    {
      noValidate: true,
      onSubmit: (e) => {
        e.preventDefault();
        setSubmitting(true);
      },
    },
    h(Field, { label: 'Email', type: 'email', value: email, onChange: setEmail }),
    h(Field, { label: 'Master password', type: 'password', value: password, onChange: setPassword }),
    h(Field, { label: 'Secret Key', type: 'password', value: secretKey, onChange: setSecretKey }),
    h('button', { type: 'submit', disabled: submitting }, 'Unlock'),
  );
}

const root = createRoot(document.getElementById('root'));
flushSync(() => root.render(h(StrictMode, null, h(SignInForm))));
