import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../screens/theme';

function Page() {
  return (
    <main className="page-frame">
      <h1>Join an organisation</h1>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Page />
  </StrictMode>,
);
