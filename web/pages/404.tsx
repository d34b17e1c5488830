import { mount } from './mount';

mount(
  <main className="page-frame">
    <h1>Page not found</h1>
  </main>,
);
