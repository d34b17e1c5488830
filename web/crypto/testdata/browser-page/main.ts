// Exposes the crypto core to browser tests exactly as the application bundles it.
import * as core from '../../index';

Object.assign(window, { core, coreLoaded: true });
