// Arithmetic typed into numeric table cells: "12*3", "sqrt(2)/2", "-(4+1)^2".
// Anything that is not a complete expression comes back as the text typed.

type Token =
  | { kind: 'number'; value: number }
  | { kind: 'function'; name: FunctionName }
  | { kind: 'op'; op: '+' | '-' | '*' | '/' | '^' }
  | { kind: 'lparen' }
  | { kind: 'rparen' };

type FunctionName = 'sin' | 'cos' | 'tan' | 'asin' | 'acos' | 'atan' | 'sqrt';

const FUNCTIONS: Record<FunctionName, (x: number) => number> = {
  sin: Math.sin,
  cos: Math.cos,
  tan: Math.tan,
  asin: Math.asin,
  acos: Math.acos,
  atan: Math.atan,
  sqrt: Math.sqrt,
};

class ExpressionError extends Error {}

const isDigit = (c: string | undefined): boolean => c !== undefined && c >= '0' && c <= '9';
const isLetter = (c: string | undefined): boolean => c !== undefined && /[a-z]/i.test(c);
const isBlank = (c: string | undefined): boolean => c !== undefined && /\s/.test(c);

function readNumber(text: string, start: number): { value: number; end: number } {
  let i = start;
  let points = 0;
  while (i < text.length && (isDigit(text[i]) || text[i] === '.')) {
    if (text[i] === '.') {
      points++;
      if (points > 1) throw new ExpressionError('Invalid number: multiple decimal points');
    }
    i++;
  }
  return { value: Number(text.slice(start, i)), end: i };
}

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  const startsNumber = (at: number): boolean => isDigit(text[at]) || (text[at] === '.' && isDigit(text[at + 1]));
  while (i < text.length) {
    const c = text[i]!;
    if (isBlank(c)) {
      i++;
      continue;
    }
    if (isLetter(c)) {
      let j = i;
      while (isLetter(text[j])) j++;
      const word = text.slice(i, j);
      const name = word.toLowerCase();
      if (!(name in FUNCTIONS)) throw new ExpressionError(`Unknown function: ${word}`);
      tokens.push({ kind: 'function', name: name as FunctionName });
      i = j;
      continue;
    }
    if (startsNumber(i)) {
      const { value, end } = readNumber(text, i);
      tokens.push({ kind: 'number', value });
      i = end;
      continue;
    }
    if (c === '-') {
      const prev = tokens[tokens.length - 1];
      const unary = prev === undefined || prev.kind === 'op' || prev.kind === 'lparen';
      if (unary) {
        let j = i + 1;
        while (isBlank(text[j])) j++;
        if (startsNumber(j)) {
          const { value, end } = readNumber(text, j);
          tokens.push({ kind: 'number', value: -value });
          i = end;
          continue;
        }
        if (text[j] === '(') {
          tokens.push({ kind: 'number', value: -1 }, { kind: 'op', op: '*' });
          i = j;
          continue;
        }
        throw new ExpressionError('Invalid negative number');
      }
    }
    if (c === '+' || c === '-' || c === '*' || c === '/' || c === '^') {
      tokens.push({ kind: 'op', op: c });
      i++;
      continue;
    }
    if (c === '(') tokens.push({ kind: 'lparen' });
    else if (c === ')') tokens.push({ kind: 'rparen' });
    else throw new ExpressionError(`Invalid character: ${c}`);
    i++;
  }
  return tokens;
}

class Parser {
  private pos = 0;
  constructor(private readonly tokens: Token[]) {}

  get done(): boolean {
    return this.pos >= this.tokens.length;
  }

  private peek(): Token | undefined {
    return this.tokens[this.pos];
  }

  sum(): number {
    let value = this.product();
    for (let t = this.peek(); t?.kind === 'op' && (t.op === '+' || t.op === '-'); t = this.peek()) {
      this.pos++;
      const rhs = this.product();
      value = t.op === '+' ? value + rhs : value - rhs;
    }
    return value;
  }

  private product(): number {
    let value = this.power();
    for (let t = this.peek(); t?.kind === 'op' && (t.op === '*' || t.op === '/'); t = this.peek()) {
      this.pos++;
      const rhs = this.power();
      value = t.op === '*' ? value * rhs : value / rhs;
    }
    return value;
  }

  private power(): number {
    const base = this.primary();
    const t = this.peek();
    if (t?.kind === 'op' && t.op === '^') {
      this.pos++;
      return Math.pow(base, this.power());
    }
    return base;
  }

  private primary(): number {
    const t = this.peek();
    if (t === undefined) throw new ExpressionError('Unexpected end of expression');
    if (t.kind === 'number') {
      this.pos++;
      return t.value;
    }
    if (t.kind === 'function') {
      this.pos++;
      if (this.peek()?.kind !== 'lparen') throw new ExpressionError(`Expected '(' after function ${t.name}`);
      this.pos++;
      const arg = this.sum();
      if (this.peek()?.kind !== 'rparen') throw new ExpressionError(`Missing closing parenthesis for function ${t.name}`);
      this.pos++;
      return FUNCTIONS[t.name](arg);
    }
    if (t.kind === 'lparen') {
      this.pos++;
      const value = this.sum();
      if (this.peek()?.kind !== 'rparen') throw new ExpressionError('Missing closing parenthesis');
      this.pos++;
      return value;
    }
    throw new ExpressionError('Unexpected token');
  }
}

const PLAIN_NUMBER = /^-?(\d+(\.\d*)?|\.\d+)$/;

/**
 * Evaluates arithmetic typed as text. Non-text and empty input come back
 * unchanged; a text that is not a complete expression comes back unchanged;
 * a result that is not a finite number gives "NaN".
 */
export function evaluateExpression(input: unknown): unknown {
  if (typeof input !== 'string' || input === '') return input;
  const trimmed = input.trim();
  if (PLAIN_NUMBER.test(trimmed)) return Number(trimmed);
  let result: number;
  try {
    const parser = new Parser(tokenize(input));
    result = parser.sum();
    if (!parser.done) return input;
  } catch (error) {
    if (error instanceof ExpressionError) return input;
    throw error;
  }
  return Number.isFinite(result) ? result : 'NaN';
}
