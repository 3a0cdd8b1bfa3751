// JSON for the bridge's lines: a strict reader into a flat table of nodes (no pointers, so the
// same code reads as MQL5 and as C++) and the writing helpers every message is built from.
#ifndef VARNELLO_BRIDGE_JSON
#define VARNELLO_BRIDGE_JSON

#define JSON_OBJECT 1
#define JSON_ARRAY 2
#define JSON_STRING 3
#define JSON_NUMBER 4
#define JSON_TRUE 5
#define JSON_FALSE 6
#define JSON_NULL 7

// Nesting allowed, the outermost object counting as the first level.
#define JSON_MAX_DEPTH 127

// What a getter found: the key absent, a value of the wanted kind, or anything else.
#define JSON_ABSENT 0
#define JSON_OK 1
#define JSON_BAD -1

struct JsonNode {
  int kind;
  int parent;
  int first;  // first child, -1 when none
  int last;
  int next;   // next sibling, -1 when none
  bool integer;  // a number written without fraction or exponent
  string key;
  string text;  // a string's decoded text, a number's lexeme
};

struct JsonDoc {
  ARRAY(JsonNode, nodes);
  int count;
  string error;
};

int JsonAddNode(JsonDoc &doc, int kind, int parent, string key) {
  if (doc.count >= ArraySize(doc.nodes)) ArrayResize(doc.nodes, doc.count * 2 + 16);
  int i = doc.count;
  doc.count++;
  doc.nodes[i].kind = kind;
  doc.nodes[i].parent = parent;
  doc.nodes[i].first = -1;
  doc.nodes[i].last = -1;
  doc.nodes[i].next = -1;
  doc.nodes[i].integer = false;
  doc.nodes[i].key = key;
  doc.nodes[i].text = "";
  if (parent >= 0) {
    if (doc.nodes[parent].last >= 0) doc.nodes[doc.nodes[parent].last].next = i;
    else doc.nodes[parent].first = i;
    doc.nodes[parent].last = i;
  }
  return i;
}

bool JsonFail(JsonDoc &doc, string what, int pos) {
  if (doc.error == "") doc.error = what + " at " + IntegerToString(pos);
  return false;
}

bool JsonIsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void JsonSkipSpace(string &s, int &pos) {
  int n = StringLen(s);
  while (pos < n && JsonIsSpace(StringGetCharacter(s, pos))) pos++;
}

int JsonHexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string token starting at its opening quote; the decoded text in `out`.
bool JsonParseString(JsonDoc &doc, string &s, int &pos, string &out) {
  int n = StringLen(s);
  out = "";
  pos++;
  int start = pos;
  while (pos < n) {
    int c = StringGetCharacter(s, pos);
    if (c == '"') {
      if (pos > start) out += StringSubstr(s, start, pos - start);
      pos++;
      return true;
    }
    if (c < 0x20) return JsonFail(doc, "control character in a string", pos);
    if (c != '\\') {
      pos++;
      continue;
    }
    if (pos > start) out += StringSubstr(s, start, pos - start);
    if (pos + 1 >= n) return JsonFail(doc, "unfinished escape", pos);
    int e = StringGetCharacter(s, pos + 1);
    pos += 2;
    if (e == '"') out += "\"";
    else if (e == '\\') out += "\\";
    else if (e == '/') out += "/";
    else if (e == 'b') out += ShortToString(0x08);
    else if (e == 'f') out += ShortToString(0x0C);
    else if (e == 'n') out += "\n";
    else if (e == 'r') out += "\r";
    else if (e == 't') out += "\t";
    else if (e == 'u') {
      if (pos + 4 > n) return JsonFail(doc, "short \\u escape", pos);
      int unit = 0;
      for (int k = 0; k < 4; k++) {
        int h = JsonHexDigit(StringGetCharacter(s, pos + k));
        if (h < 0) return JsonFail(doc, "bad \\u escape", pos);
        unit = unit * 16 + h;
      }
      pos += 4;
      if (unit == 0) return JsonFail(doc, "NUL in a string", pos);
      out += ShortToString((ushort)unit);
    } else {
      return JsonFail(doc, "bad escape", pos);
    }
    start = pos;
  }
  return JsonFail(doc, "unterminated string", pos);
}

bool JsonIsDigit(int c) { return c >= '0' && c <= '9'; }

bool JsonParseNumber(JsonDoc &doc, string &s, int &pos, int node) {
  int n = StringLen(s);
  int start = pos;
  bool integer = true;
  if (pos < n && StringGetCharacter(s, pos) == '-') pos++;
  if (pos >= n || !JsonIsDigit(StringGetCharacter(s, pos))) return JsonFail(doc, "bad number", pos);
  if (StringGetCharacter(s, pos) == '0') {
    pos++;
    if (pos < n && JsonIsDigit(StringGetCharacter(s, pos))) return JsonFail(doc, "leading zero", pos);
  } else {
    while (pos < n && JsonIsDigit(StringGetCharacter(s, pos))) pos++;
  }
  if (pos < n && StringGetCharacter(s, pos) == '.') {
    integer = false;
    pos++;
    if (pos >= n || !JsonIsDigit(StringGetCharacter(s, pos))) return JsonFail(doc, "bad fraction", pos);
    while (pos < n && JsonIsDigit(StringGetCharacter(s, pos))) pos++;
  }
  if (pos < n && (StringGetCharacter(s, pos) == 'e' || StringGetCharacter(s, pos) == 'E')) {
    integer = false;
    pos++;
    if (pos < n && (StringGetCharacter(s, pos) == '+' || StringGetCharacter(s, pos) == '-')) pos++;
    if (pos >= n || !JsonIsDigit(StringGetCharacter(s, pos))) return JsonFail(doc, "bad exponent", pos);
    while (pos < n && JsonIsDigit(StringGetCharacter(s, pos))) pos++;
  }
  doc.nodes[node].integer = integer;
  doc.nodes[node].text = StringSubstr(s, start, pos - start);
  return true;
}

bool JsonParseWord(JsonDoc &doc, string &s, int &pos, string word) {
  if (StringSubstr(s, pos, StringLen(word)) != word) return JsonFail(doc, "unexpected character", pos);
  pos += StringLen(word);
  return true;
}

// A key that comes twice in one object makes the whole line unreadable.
bool JsonKeyTaken(const JsonDoc &doc, int obj, string key) {
  for (int c = doc.nodes[obj].first; c >= 0; c = doc.nodes[c].next)
    if (doc.nodes[c].key == key) return true;
  return false;
}

bool JsonParseValue(JsonDoc &doc, string &s, int &pos, int parent, string key, int depth) {
  JsonSkipSpace(s, pos);
  if (pos >= StringLen(s)) return JsonFail(doc, "unexpected end", pos);
  int c = StringGetCharacter(s, pos);
  if (c == '{' || c == '[') {
    if (depth >= JSON_MAX_DEPTH) return JsonFail(doc, "nesting too deep", pos);
    bool object = c == '{';
    int node = JsonAddNode(doc, object ? JSON_OBJECT : JSON_ARRAY, parent, key);
    int close = object ? '}' : ']';
    pos++;
    JsonSkipSpace(s, pos);
    if (pos < StringLen(s) && StringGetCharacter(s, pos) == close) {
      pos++;
      return true;
    }
    while (true) {
      string childKey = "";
      if (object) {
        JsonSkipSpace(s, pos);
        if (pos >= StringLen(s) || StringGetCharacter(s, pos) != '"') return JsonFail(doc, "expected a key", pos);
        if (!JsonParseString(doc, s, pos, childKey)) return false;
        if (JsonKeyTaken(doc, node, childKey)) return JsonFail(doc, "duplicate field `" + childKey + "`", pos);
        JsonSkipSpace(s, pos);
        if (pos >= StringLen(s) || StringGetCharacter(s, pos) != ':') return JsonFail(doc, "expected a colon", pos);
        pos++;
      }
      if (!JsonParseValue(doc, s, pos, node, childKey, depth + 1)) return false;
      JsonSkipSpace(s, pos);
      if (pos >= StringLen(s)) return JsonFail(doc, "unexpected end", pos);
      int d = StringGetCharacter(s, pos);
      pos++;
      if (d == close) return true;
      if (d != ',') return JsonFail(doc, "expected a comma", pos - 1);
    }
  }
  if (c == '"') {
    int node = JsonAddNode(doc, JSON_STRING, parent, key);
    string text = "";
    if (!JsonParseString(doc, s, pos, text)) return false;
    doc.nodes[node].text = text;
    return true;
  }
  if (c == '-' || JsonIsDigit(c)) {
    int node = JsonAddNode(doc, JSON_NUMBER, parent, key);
    return JsonParseNumber(doc, s, pos, node);
  }
  if (c == 't') {
    JsonAddNode(doc, JSON_TRUE, parent, key);
    return JsonParseWord(doc, s, pos, "true");
  }
  if (c == 'f') {
    JsonAddNode(doc, JSON_FALSE, parent, key);
    return JsonParseWord(doc, s, pos, "false");
  }
  if (c == 'n') {
    JsonAddNode(doc, JSON_NULL, parent, key);
    return JsonParseWord(doc, s, pos, "null");
  }
  return JsonFail(doc, "unexpected character", pos);
}

// The whole text must be one JSON value with nothing but white space after it. The root is node 0.
bool JsonParse(string &s, JsonDoc &doc) {
  doc.count = 0;
  doc.error = "";
  int pos = 0;
  if (!JsonParseValue(doc, s, pos, -1, "", 1)) return false;
  JsonSkipSpace(s, pos);
  if (pos < StringLen(s)) return JsonFail(doc, "trailing characters", pos);
  return true;
}

int JsonChild(const JsonDoc &doc, int obj, string key) {
  if (obj < 0 || obj >= doc.count || doc.nodes[obj].kind != JSON_OBJECT) return -1;
  for (int c = doc.nodes[obj].first; c >= 0; c = doc.nodes[c].next)
    if (doc.nodes[c].key == key) return c;
  return -1;
}

int JsonGetString(const JsonDoc &doc, int obj, string key, string &out) {
  int c = JsonChild(doc, obj, key);
  if (c < 0) return JSON_ABSENT;
  if (doc.nodes[c].kind != JSON_STRING) return JSON_BAD;
  out = doc.nodes[c].text;
  return JSON_OK;
}

// A whole number's lexeme as a 64-bit integer; false beyond the range.
bool JsonLexemeToLong(string text, long &out) {
  int n = StringLen(text);
  int i = 0;
  bool negative = false;
  if (n > 0 && StringGetCharacter(text, 0) == '-') {
    negative = true;
    i = 1;
  }
  if (i >= n) return false;
  // Counted negative so that the smallest value fits.
  long v = 0;
  for (; i < n; i++) {
    int d = StringGetCharacter(text, i) - '0';
    if (d < 0 || d > 9) return false;
    if (v < (LONG_MIN + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == LONG_MIN) return false;
    v = -v;
  }
  out = v;
  return true;
}

int JsonGetLong(const JsonDoc &doc, int obj, string key, long &out) {
  int c = JsonChild(doc, obj, key);
  if (c < 0) return JSON_ABSENT;
  if (doc.nodes[c].kind != JSON_NUMBER || !doc.nodes[c].integer) return JSON_BAD;
  long v = 0;
  if (!JsonLexemeToLong(doc.nodes[c].text, v)) return JSON_BAD;
  out = v;
  return JSON_OK;
}

// An integer field held to [lo, hi].
int JsonGetRanged(const JsonDoc &doc, int obj, string key, long lo, long hi, long &out) {
  long v = 0;
  int got = JsonGetLong(doc, obj, key, v);
  if (got != JSON_OK) return got;
  if (v < lo || v > hi) return JSON_BAD;
  out = v;
  return JSON_OK;
}

double JsonLexemeToDouble(string text) {
  int e = StringFind(text, "e");
  if (e < 0) e = StringFind(text, "E");
  if (e < 0) return StringToDouble(text);
  double mantissa = StringToDouble(StringSubstr(text, 0, e));
  long exponent = 0;
  string exp = StringSubstr(text, e + 1);
  if (StringLen(exp) > 0 && StringGetCharacter(exp, 0) == '+') exp = StringSubstr(exp, 1);
  if (!JsonLexemeToLong(exp, exponent)) exponent = StringGetCharacter(exp, 0) == '-' ? -400 : 400;
  if (exponent > 400) exponent = 400;
  if (exponent < -400) exponent = -400;
  // Dividing by an exact power keeps a decimal such as 15e-1 exact where multiplying would not.
  if (exponent < 0) return mantissa / MathPow(10.0, (double)(-exponent));
  return mantissa * MathPow(10.0, (double)exponent);
}

int JsonGetDouble(const JsonDoc &doc, int obj, string key, double &out) {
  int c = JsonChild(doc, obj, key);
  if (c < 0) return JSON_ABSENT;
  if (doc.nodes[c].kind != JSON_NUMBER) return JSON_BAD;
  double v = JsonLexemeToDouble(doc.nodes[c].text);
  if (!MathIsValidNumber(v)) return JSON_BAD;
  out = v;
  return JSON_OK;
}

int JsonGetBool(const JsonDoc &doc, int obj, string key, bool &out) {
  int c = JsonChild(doc, obj, key);
  if (c < 0) return JSON_ABSENT;
  if (doc.nodes[c].kind == JSON_TRUE) out = true;
  else if (doc.nodes[c].kind == JSON_FALSE) out = false;
  else return JSON_BAD;
  return JSON_OK;
}

bool JsonIsNull(const JsonDoc &doc, int obj, string key) {
  int c = JsonChild(doc, obj, key);
  return c >= 0 && doc.nodes[c].kind == JSON_NULL;
}

// ---- writing --------------------------------------------------------------------------------

string JsonQuote(string s) {
  string out = "\"";
  int n = StringLen(s);
  int start = 0;
  for (int i = 0; i < n; i++) {
    int c = StringGetCharacter(s, i);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    if (i > start) out += StringSubstr(s, start, i - start);
    start = i + 1;
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else {
      string hex = "0123456789abcdef";
      out += "\\u00" + StringSubstr(hex, c / 16, 1) + StringSubstr(hex, c % 16, 1);
    }
  }
  if (n > start) out += StringSubstr(s, start, n - start);
  return out + "\"";
}

// A finite double with up to `digits` decimals and no trailing zeros beyond the first; `null`
// when not finite, which a reader refuses rather than mistakes for a number.
string JsonDouble(double v, int digits) {
  if (!MathIsValidNumber(v)) return "null";
  string s = DoubleToString(v, digits);
  int dot = StringFind(s, ".");
  if (dot < 0) return s + ".0";
  int end = StringLen(s);
  while (end > dot + 2 && StringGetCharacter(s, end - 1) == '0') end--;
  s = StringSubstr(s, 0, end);
  if (s == "-0.0") return "0.0";
  return s;
}

string JsonNum(double v) { return JsonDouble(v, 10); }

string JsonLong(long v) { return IntegerToString(v); }

string JsonBool(bool v) { return v ? "true" : "false"; }

// `,"key":` for a field after the first.
string JsonKey(string key) { return "," + JsonQuote(key) + ":"; }

#endif
