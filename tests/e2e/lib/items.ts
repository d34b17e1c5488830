// Helpers of the item screens' browser tests: screens checked in both themes and widths, the
// page's own clock, files handed to the page as if pasted, and items seeded from Node.
import type { Page } from 'playwright-core';
import { type NodeAccount } from './main';
export { checkScreen } from './screens';
import type { ItemPlaintext } from '../../../web/vault';

/** Dispatches a paste of one file, the way a browser delivers a pasted screenshot. */
export async function pasteFile(page: Page, bytes: Buffer, type: string, name = 'shot.png') {
  await page.evaluate(
    ({ data, type, name }) => {
      const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([raw], name, { type }));
      const target = document.activeElement ?? document.body;
      target.dispatchEvent(
        new ClipboardEvent('paste', {
          clipboardData: transfer,
          bubbles: true,
          cancelable: true,
        }),
      );
    },
    { data: bytes.toString('base64'), type, name },
  );
}

/** A PNG of one plain colour, drawn by the page itself. */
export async function plainPng(page: Page, width = 200, height = 200): Promise<Buffer> {
  const url = await page.evaluate(
    ({ width, height }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d')!;
      g.fillStyle = '#5b8def';
      g.fillRect(0, 0, width, height);
      return canvas.toDataURL('image/png');
    },
    { width, height },
  );
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

/** Stores an item with exactly this plaintext in the account's first vault. */
export async function addPlainItem(account: NodeAccount, category: string, plain: ItemPlaintext) {
  const vaultId = account.engine.getState().data.vaults[0].id;
  return account.engine.createItem(category, vaultId, plain);
}
