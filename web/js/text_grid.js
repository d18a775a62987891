// The console panel's model: a grid of text cells, 80 columns wide, filled
// as a DOS console fills the screen from the player's bytes, in code page
// 437. It keeps every row, so that nothing printed is lost to scrolling.

const GRID_COLUMNS = 80;
const GRID_ROWS = 25;
const TAB_COLUMNS = 8;

// Code page 437: the glyphs of bytes 00h to 1Fh and 80h to FFh; 20h to 7Eh
// are ASCII, and 7Fh is the house.
const CP437_LOW = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
const CP437_HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
  "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

// The character that byte b shows as in a cell.
function cp437Glyph(b) {
  if (b < 0x20) return CP437_LOW[b];
  if (b < 0x7f) return String.fromCharCode(b);
  if (b === 0x7f) return "⌂";
  return CP437_HIGH[b - 0x80];
}

class TextGrid {
  constructor() {
    this.clear();
  }

  // An empty screen with the cursor at its top left.
  clear() {
    this.rows = [{ cells: [], wrapped: false }];
    this.column = 0;
  }

  // Writes bytes at the cursor; BEL, BS, TAB, LF and CR act as on the DOS
  // console, every other byte shows its glyph.
  write(bytes) {
    for (const b of bytes) {
      if (b === 0x0a) this.newRow(false);
      else if (b === 0x0d) this.column = 0;
      else if (b === 0x08) this.column = Math.max(0, this.column - 1);
      else if (b === 0x07) continue;
      else if (b === 0x09) {
        do this.put(" ");
        while (this.column % TAB_COLUMNS !== 0);
      } else this.put(cp437Glyph(b));
    }
  }

  put(glyph) {
    if (this.column === GRID_COLUMNS) this.newRow(true);
    const cells = this.rows[this.rows.length - 1].cells;
    while (cells.length < this.column) cells.push(" ");
    cells[this.column++] = glyph;
  }

  newRow(wrapped) {
    this.rows[this.rows.length - 1].wrapped = wrapped;
    this.rows.push({ cells: [], wrapped: false });
    this.column = 0;
  }

  // What the grid holds as text: its rows, each as far as it was written,
  // a line break after each row that a line feed ended.
  text() {
    return this.rows.map((row) => row.cells.join("") + (row.wrapped ? "" : "\n")).join("").slice(0, -1);
  }

  // The screen as lines of exactly GRID_COLUMNS cells, at least GRID_ROWS.
  screenLines() {
    const lines = this.rows.map((row) => row.cells.join("").padEnd(GRID_COLUMNS, " "));
    while (lines.length < GRID_ROWS) lines.push(" ".repeat(GRID_COLUMNS));
    return lines;
  }
}
