import { createElement } from 'react';
import {
  BadgeCheck,
  BookUser,
  Car,
  CreditCard,
  Database,
  FileText,
  IdCard,
  KeyRound,
  Landmark,
  Layers,
  LockKeyhole,
  Mail,
  Router,
  ScrollText,
  Server,
  SquareTerminal,
  Stethoscope,
  StickyNote,
  Trees,
  Trophy,
  User,
  Wallet,
  type LucideIcon,
} from 'lucide-react';

const ICONS: Record<string, LucideIcon> = {
  login: KeyRound,
  password: LockKeyhole,
  'secure-note': StickyNote,
  'credit-card': CreditCard,
  identity: User,
  'api-credential': SquareTerminal,
  'ssh-key': SquareTerminal,
  document: FileText,
  'bank-account': Landmark,
  'crypto-wallet': Wallet,
  database: Database,
  'driver-license': Car,
  email: Mail,
  'medical-record': Stethoscope,
  membership: BadgeCheck,
  'outdoor-license': Trees,
  passport: BookUser,
  rewards: Trophy,
  server: Server,
  'national-id': IdCard,
  'software-license': ScrollText,
  'wireless-router': Router,
};

/** The glyph of a category; unknown categories (an import preview) get a stack of layers. */
export function categoryIcon(category: string): LucideIcon {
  return ICONS[category] ?? Layers;
}

export function CategoryIcon({ category, size = 16 }: { category: string; size?: number }) {
  return createElement(categoryIcon(category), { size, 'aria-hidden': true });
}
