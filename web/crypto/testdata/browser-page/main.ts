// Exposes the crypto core to browser tests exactly as the application bundles it.
import * as core from '../../index';
import { platformIntoDecoder } from '../../encoding';
import { setDirectDecrypt, usesDirectDecrypt } from '../../directAead';

const internals = {
  hasPlatformIntoDecoder: () => platformIntoDecoder !== null,
  setDirectDecrypt,
  usesDirectDecrypt: () => usesDirectDecrypt(core.getSodium()),
};

Object.assign(window, { core, internals, coreLoaded: true });
