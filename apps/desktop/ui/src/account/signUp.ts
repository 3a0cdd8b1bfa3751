// The sign-up's answers, option lists and step checks, and the password and code rules the
// account forms share. Pure: the forms hold no rule of their own.

export interface Choice {
  value: string;
  label: string;
}
const choices = (pairs: readonly (readonly [string, string])[]): readonly Choice[] => pairs.map(([value, label]) => ({ value, label }));

export const EXPERIENCE_CHOICES = choices([
  ["LT_1Y", "Less than 1 year"],
  ["1_3Y", "1–3 years"],
  ["3_5Y", "3–5 years"],
  ["5Y_PLUS", "5+ years"],
]);
export const MARKET_CHOICES = choices([
  ["FOREX", "Forex"],
  ["METALS", "Gold & metals"],
  ["INDICES", "Indices"],
  ["CRYPTO", "Crypto"],
  ["STOCKS", "Stocks"],
  ["COMMODITIES", "Oil & commodities"],
]);
export const STYLE_CHOICES = choices([
  ["SCALPING", "Scalping"],
  ["DAY", "Day trading"],
  ["SWING", "Swing"],
  ["POSITION", "Position"],
]);
export const ACCOUNT_TYPE_CHOICES = choices([
  ["PERSONAL", "Own live account"],
  ["PROP_CHALLENGE", "Prop firm challenge"],
  ["PROP_FUNDED", "Funded prop account"],
  ["DEMO", "Demo only"],
]);
export const ACCOUNT_SIZE_CHOICES = choices([
  ["UNDER_1K", "Under $1k"],
  ["1K_10K", "$1k–10k"],
  ["10K_50K", "$10k–50k"],
  ["50K_100K", "$50k–100k"],
  ["OVER_100K", "$100k+"],
  ["", "Prefer not to say"],
]);
export const REFERRAL_CHOICES = choices([
  ["", "Choose (optional)"],
  ["YOUTUBE", "YouTube"],
  ["X", "X / Twitter"],
  ["DISCORD", "Discord"],
  ["TELEGRAM", "Telegram"],
  ["FRIEND", "A friend"],
  ["SEARCH", "Search engine"],
  ["PROP_FIRM", "My prop firm"],
  ["OTHER", "Other"],
]);

/** The two-letter region codes of ISO 3166-1. */
export const COUNTRY_CODES: readonly string[] = "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW".split(" ");

export const COUNTRY_PLACEHOLDER = "Choose your country";

/** The countries by the locale's region names (the code where it has none), sorted by name; the empty choice first. */
export function countryChoices(locale?: string): readonly Choice[] {
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames(locale === undefined ? undefined : [locale], { type: "region" });
  } catch {
    names = null;
  }
  const list = COUNTRY_CODES.map((code) => {
    let label: string;
    try {
      label = names?.of(code) ?? code;
    } catch {
      label = code;
    }
    return { value: code, label };
  }).sort((a, b) => a.label.localeCompare(b.label, locale));
  return [{ value: "", label: COUNTRY_PLACEHOLDER }, ...list];
}

/** The region of the browser's language when it is a country of the list, else none. */
export function defaultCountry(language: string | undefined): string {
  if (language === undefined) return "";
  try {
    const region = new Intl.Locale(language).maximize().region ?? "";
    return COUNTRY_CODES.includes(region) ? region : "";
  } catch {
    return "";
  }
}

export const SIGN_UP_STEPS = ["Account", "About you", "Your trading"] as const;
export const NAME_MAX = 60;
export const PASSWORD_MIN = 8;
export const PASSWORD_MAX_BYTES = 72;

export interface SignUpAnswers {
  step: 0 | 1 | 2;
  email: string;
  password: string;
  confirmPassword: string;
  displayName: string;
  country: string;
  experience: string;
  markets: string[];
  tradingStyle: string;
  accountType: string;
  accountSize: string;
  referralSource: string;
  marketingOptIn: boolean;
}

export function freshAnswers(language: string | undefined): SignUpAnswers {
  return {
    step: 0,
    email: "",
    password: "",
    confirmPassword: "",
    displayName: "",
    country: defaultCountry(language),
    experience: "",
    markets: [],
    tradingStyle: "",
    accountType: "",
    accountSize: "",
    referralSource: "",
    marketingOptIn: false,
  };
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validEmail(email: string): boolean {
  return EMAIL.test(email.trim());
}

/** Bytes in UTF-8: the web service limits a password by bytes, not characters. */
export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The password's own rules, the same in sign-up, reset and change of password; null when it passes. */
export function passwordProblem(password: string, tooShort: string): string | null {
  if (Array.from(password).length < PASSWORD_MIN) return tooShort;
  if (utf8Length(password) > PASSWORD_MAX_BYTES) return "Password is too long (72 bytes max).";
  return null;
}

/** The first failing check of a step, in the order the trader meets them; null when it passes. */
export function stepProblem(a: SignUpAnswers, step: number): string | null {
  if (step === 0) {
    if (!validEmail(a.email)) return "Enter a valid email address.";
    const password = passwordProblem(a.password, "Password must be at least 8 characters.");
    if (password !== null) return password;
    if (a.password !== a.confirmPassword) return "Passwords do not match.";
    return null;
  }
  if (step === 1) {
    if (Array.from(a.displayName.trim()).length > NAME_MAX) return "Name must be at most 60 characters.";
    if (a.country === "") return "Choose your country.";
    if (a.experience === "") return "Choose how long you have been trading.";
    return null;
  }
  if (a.markets.length === 0) return "Choose at least one market you trade.";
  if (a.tradingStyle === "") return "Choose your trading style.";
  if (a.accountType === "") return "Choose what kind of account you trade.";
  return null;
}

/** Markets in the list's order, whatever the order of clicking. */
export function toggleMarket(markets: readonly string[], value: string): string[] {
  const chosen = new Set(markets);
  if (chosen.has(value)) chosen.delete(value);
  else chosen.add(value);
  return MARKET_CHOICES.map((c) => c.value).filter((v) => chosen.has(v));
}

/** The profile the service stores with the new account. */
export function signUpProfile(a: SignUpAnswers): Record<string, unknown> {
  return {
    displayName: a.displayName.trim(),
    country: a.country,
    experience: a.experience,
    markets: a.markets,
    tradingStyle: a.tradingStyle,
    accountType: a.accountType,
    accountSize: a.accountSize,
    referralSource: a.referralSource,
    marketingOptIn: a.marketingOptIn,
  };
}

/** A rejected sign-up goes back to the first step when the service's text is about its fields. */
export function backToFirstStep(message: string): boolean {
  return /email|password/i.test(message);
}

/** The code field keeps digits only, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 6);
}

/** The relative time of the last trade sync. */
export function lastSyncText(lastSyncAt: number | undefined, nowSec: number, absolute: (sec: number) => string): string {
  if (lastSyncAt === undefined) return "never";
  const age = nowSec - lastSyncAt;
  if (age < 60) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)} min ago`;
  if (age < 86_400) return `${Math.round(age / 3600)} h ago`;
  return absolute(lastSyncAt);
}
