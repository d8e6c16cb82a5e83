// Font faces looked up while the page waits, rather than in the frame that first shows them.
//
// The engine looks a face (family, size and weight) up the first time text uses it: about 10 ms
// a face with the page's family list on two cores, whose first name is seldom installed. The
// rows and the editor a shoot brings in showed several new faces in one frame. So once the page
// is on screen, every size the style sheet sets is laid out, plain and bold, a face a step.

const SAMPLE = 'Ag 09 × · …';

interface Face {
  size: string;
  weight: string;
  family: string;
}

function* styleRules(rules: CSSRuleList): Generator<CSSStyleRule> {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSStyleRule) yield rule;
    else if ('cssRules' in rule) yield* styleRules((rule as CSSGroupingRule).cssRules);
  }
}

const WIDE_KEYWORD = /^(inherit|initial|unset|revert|revert-layer)$/;
const given = (value: string) => (WIDE_KEYWORD.test(value) ? '' : value);

// Each font size a rule sets, in the rule's family (or the page's) and weight, and bold: strong
// text and headings inside take that size too. Sizes given as keywords ("inherit") are left out.
export function facesOf(sheets: StyleSheetList, pageFamily: string): Face[] {
  const faces = new Map<string, Face>();
  for (const sheet of Array.from(sheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;  // another origin's sheet: not ours to read
    }
    for (const rule of styleRules(rules)) {
      const size = given(rule.style.fontSize);
      if (!/\d/.test(size)) continue;
      const family = given(rule.style.fontFamily) || pageFamily;
      for (const weight of new Set([given(rule.style.fontWeight) || '400', '700'])) {
        faces.set([weight, size, family].join(' '), { size, weight, family });
      }
    }
  }
  return [...faces.values()];
}

export function warmFonts(doc: Document = document) {
  const faces = facesOf(doc.styleSheets, getComputedStyle(doc.documentElement).fontFamily);
  const box = doc.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none;contain:layout style';
  doc.body.appendChild(box);
  const step = () => {
    const face = faces.shift();
    if (!face) return box.remove();
    const text = doc.createElement('span');
    text.style.font = `${face.weight} ${face.size} ${face.family}`;
    text.textContent = SAMPLE;
    box.appendChild(text);
    void text.offsetWidth;  // lays it out now, looking the face up
    setTimeout(step, 16);
  };
  step();
}
