import { mount } from './mount';

mount(
  <main className="page-frame">
    <h1>Join an organisation</h1>
  </main>,
);
