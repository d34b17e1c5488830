import { mount } from './mount';

mount(
  <main className="page-frame">
    <h1>Quillox</h1>
  </main>,
);
