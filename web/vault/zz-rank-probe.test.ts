import { it } from 'vitest';
import { newItemFromTemplate, listSearcher, prepareSearch } from '.';
it('probe', () => {
  const list = Array.from({ length: 10000 }, (_, i) => {
    const plain = newItemFromTemplate('login', `Site ${i} ${i % 7 === 0 ? 'mail' : 'shop'}`);
    plain.sections[0].fields[0].value = `user${i}@example.org`;
    plain.sections[0].fields[1].value = `pw-${i}`;
    return plain;
  });
  list.forEach(prepareSearch);
  for (let round = 0; round < 5; round++) {
    const s = listSearcher(list, (p) => p);
    const out: string[] = [];
    for (const q of ['m', 'ma', 'mai', 'mail']) {
      const t0 = performance.now();
      const r = s(q);
      out.push(`${q}:${(performance.now() - t0).toFixed(2)}(${r.length})`);
    }
    const s2 = listSearcher(list, (p) => p);
    for (const q of ['s', 'si', 'site', 'site ', 'site 1', 'site 12']) {
      const t0 = performance.now();
      const r = s2(q);
      out.push(`${q}:${(performance.now() - t0).toFixed(2)}(${r.length})`);
    }
    console.log(out.join(' '));
  }
});
