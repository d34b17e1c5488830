import { mount } from './mount';

mount(
  <main className="page-frame">
    <h1>Reset your account</h1>
  </main>,
);
