export { CreateOrgDialog } from './CreateOrgDialog';
export { OrgRecoveryKit } from './OrgRecoveryKit';
export { NewSharedVaultDialog } from './NewSharedVaultDialog';
export { ManageAccessDialog } from './ManageAccessDialog';
export { OrgConsole } from './OrgConsole';
export { OrgTypeIcon } from './OrgTypeIcon';
