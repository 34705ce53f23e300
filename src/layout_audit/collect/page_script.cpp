#include "layout_audit/collect/page_script.hpp"

namespace layout_audit::collect {

// Kept as one text so that what the browser runs is exactly what the tests
// read. Every number it sends is finite (a style that does not parse sends 0)
// because the reader refuses null in number fields.
const std::string_view PAGE_SCRIPT = R"JS((() => {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const KEPT_TAGS = new Set(['button', 'a', 'h1', 'h2', 'h3', 'h4', 'p', 'header', 'main', 'nav', 'aside', 'footer',
    'input', 'select', 'textarea', 'img', 'text', 'article', 'section', 'li', 'label']);
  const KEPT_ROLES = new Set(['button', 'link', 'status', 'banner', 'main', 'navigation', 'complementary', 'dialog',
    'heading', 'searchbox', 'textbox', 'article', 'listitem']);
  const SCROLLING = new Set(['auto', 'scroll', 'overlay']);
  const MAX_NODES = 360;
  const MAX_PROBES = 16;
  const fold = (s) => String(s).replace(/\s+/g, ' ').trim();
  const num = (v) => { const n = parseFloat(v); return Number.isFinite(n) ? n : 0; };
  const tenth = (v) => { const n = Number(Number(v).toFixed(1)); return Number.isFinite(n) ? n : 0; };
  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const inView = (r) => r.width >= 2 && r.height >= 2 && r.right > 0 && r.bottom > 0 && r.left < W && r.top < H;
  const rgbAlpha = (color) => {
    if (!color || color === 'transparent') return 0;
    const runs = String(color).match(/[\d.]+/g);
    if (!runs || runs.length < 4) return 1;
    return Number(runs[3]);
  };
  const paintedBackground = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const bg = getComputedStyle(e).backgroundColor;
      if (rgbAlpha(bg) > 0.05) return bg;
    }
    const body = document.body ? getComputedStyle(document.body).backgroundColor : '';
    if (body) return body;
    const root = document.documentElement ? getComputedStyle(document.documentElement).backgroundColor : '';
    return root || 'rgba(0, 0, 0, 0)';
  };
  const labelText = (el) => {
    const candidates = [el.getAttribute('aria-label'), el.alt, el.innerText, el.textContent];
    for (const c of candidates) {
      if (typeof c === 'string' && c.length > 0) return fold(c);
    }
    return '';
  };
  const packNode = (el, r, cs, tag, role, text) => {
    const z = parseInt(cs.zIndex, 10);
    return {
      tag, role, axRole: str(el.computedRole), text: text.slice(0, 90),
      x: tenth(r.x), y: tenth(r.y), w: tenth(r.width), h: tenth(r.height),
      ox: str(cs.overflowX), oy: str(cs.overflowY),
      pad: [num(cs.paddingTop), num(cs.paddingRight), num(cs.paddingBottom), num(cs.paddingLeft)],
      bw: num(cs.borderTopWidth), radius: num(cs.borderTopLeftRadius),
      bg: str(cs.backgroundColor), color: str(cs.color), paintedBg: paintedBackground(el),
      font: num(cs.fontSize), family: str(cs.fontFamily).slice(0, 80), weight: num(cs.fontWeight) || 400,
      tracking: str(cs.letterSpacing), transform: str(cs.textTransform),
      clip: str(cs.backgroundClip || cs.webkitBackgroundClip), backdrop: str(cs.backdropFilter) || 'none',
      shadow: str(cs.boxShadow) || 'none', outlineW: num(cs.outlineWidth),
      z: Number.isFinite(z) && z >= -2147483648 && z <= 2147483647 ? z : 0,
      position: str(cs.position), filter: str(cs.filter) || 'none',
    };
  };

  const nodes = [];
  for (const el of document.querySelectorAll('body *')) {
    const r = el.getBoundingClientRect();
    if (!inView(r)) continue;
    const tag = el.tagName.toLowerCase();
    const role = el.getAttribute('role') || '';
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden') continue;
    let text = null;
    const textOf = () => (text === null ? (text = labelText(el)) : text);
    const kept = KEPT_TAGS.has(tag) || KEPT_ROLES.has(role);
    const label = r.width < 420 && r.height < 36 && textOf().length >= 1 && textOf().length <= 24;
    const blip = (tag === 'path' || tag === 'g') && r.width < 40 && r.height < 40 && textOf() === '';
    const ring = tag === 'circle' && r.width >= 140;
    if (!(kept || label || blip || ring)) continue;
    if (tag === 'img' && textOf() === '' && !el.alt) continue;
    if (r.width * r.height > 0.45 * W * H && !KEPT_ROLES.has(role) && tag !== 'header' && tag !== 'main') continue;
    nodes.push(packNode(el, r, cs, tag, role, textOf()));
    if (nodes.length >= MAX_NODES) break;
  }

  const scrollers = [];
  for (const el of document.querySelectorAll('body *')) {
    const cs = getComputedStyle(el);
    if (!SCROLLING.has(cs.overflowY) && !SCROLLING.has(cs.overflowX)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 8 || r.height < 8) continue;
    scrollers.push({
      tag: el.tagName.toLowerCase(), role: el.getAttribute('role') || '', className: str(el.className).slice(0, 80),
      x: tenth(r.x), y: tenth(r.y), w: tenth(r.width), h: tenth(r.height),
      ox: str(cs.overflowX), oy: str(cs.overflowY), sbw: str(cs.scrollbarWidth), sbc: str(cs.scrollbarColor),
      clientH: el.clientHeight, scrollH: el.scrollHeight, clientW: el.clientWidth, scrollW: el.scrollWidth,
    });
  }

  const siblingGroups = [];
  const count = (el, selector) => el.querySelectorAll(selector).length;
  for (const root of document.querySelectorAll('body, main, [role=main], header, [role=banner], section, nav, aside, footer')) {
    const kids = [];
    for (const child of root.children) {
      const r = child.getBoundingClientRect();
      if (inView(r) && r.width >= 80 && r.height >= 40) kids.push([child, r]);
    }
    if (kids.length < 3 || kids.length > 8) continue;
    const mean = kids.reduce((s, k) => s + k[1].width, 0) / kids.length;
    const sd = Math.sqrt(kids.reduce((s, k) => s + (k[1].width - mean) ** 2, 0) / kids.length);
    if (sd / mean > 0.1) continue;
    const inner = kids.map(([child, r]) => {
      const cs = getComputedStyle(child);
      return {
        x: tenth(r.x), y: tenth(r.y), w: tenth(r.width), h: tenth(r.height),
        headings: count(child, 'h1,h2,h3,h4,[role=heading]'), imgs: count(child, 'img,svg'),
        buttons: count(child, 'button,a,[role=button]'), textLen: fold(str(child.innerText)).length,
        bw: num(cs.borderTopWidth), radius: num(cs.borderTopLeftRadius), shadow: cs.boxShadow !== 'none',
      };
    });
    siblingGroups.push({ parent: root.tagName.toLowerCase(), count: kids.length, meanW: tenth(mean), y: inner[0].y, inner });
  }

  const probes = [];
  for (const el of document.querySelectorAll(
      "button, a[href], [role=button], [role=link], input, select, textarea, [tabindex]:not([tabindex='-1'])")) {
    if (probes.length >= MAX_PROBES) break;
    if (inView(el.getBoundingClientRect())) probes.push(el);
  }
  const hadFocus = document.activeElement;
  for (const el of probes) {
    try { el.focus({ preventScroll: true }); } catch (e) { continue; }
    const cs = getComputedStyle(el);
    const outline = str(cs.outline);
    // The shorthand counts only when it names a drawn style: a computed
    // shorthand also spells out an absent outline ("rgb(0, 0, 0) none 0px").
    const ring = (num(cs.outlineWidth) > 0 && cs.outlineStyle !== 'none') ||
      (str(cs.boxShadow) !== '' && cs.boxShadow !== 'none') ||
      (outline !== 'none' && outline !== '' && !outline.startsWith('0px') && !/(^|\s)none(\s|$)/.test(outline) &&
        !/(^|\s)0px(\s|$)/.test(outline));
    const tag = el.tagName.toLowerCase();
    const r = el.getBoundingClientRect();
    const node = nodes.find((n) => n.tag === tag && Math.abs(n.x - r.x) < 1 && Math.abs(n.y - r.y) < 1);
    if (node) node.focusRing = ring;
  }
  try { if (hadFocus && typeof hadFocus.focus === 'function') hadFocus.focus({ preventScroll: true }); } catch (e) {}

  const animNames = [];
  try {
    for (const a of document.getAnimations()) {
      const name = str(a.animationName || a.transitionProperty);
      if (name !== '' && name !== 'none') animNames.push(name);
    }
  } catch (e) {}

  let reducedMotionRule = false;
  try {
    scan: for (const sheet of document.styleSheets) {
      let rules;
      try { rules = sheet.cssRules; } catch (e) { continue; }
      for (const rule of rules) {
        if (str(rule.conditionText).includes('prefers-reduced-motion')) { reducedMotionRule = true; break scan; }
      }
    }
  } catch (e) {}

  const root = document.documentElement;
  const body = document.body;
  const rootStyle = root ? getComputedStyle(root) : null;
  const bodyStyle = body ? getComputedStyle(body) : null;
  const viewport = {
    width: W, height: H, url: str(location.href), title: str(document.title),
    colorScheme: (rootStyle && str(rootStyle.colorScheme)) || (bodyStyle && str(bodyStyle.colorScheme)) || '',
    bg: bodyStyle ? str(bodyStyle.backgroundColor) : '', rootBg: rootStyle ? str(rootStyle.backgroundColor) : '',
    fg: bodyStyle ? str(bodyStyle.color) : '',
    scrollW: root ? root.scrollWidth : 0, clientW: root ? root.clientWidth : 0,
    scrollH: root ? root.scrollHeight : 0, clientH: root ? root.clientHeight : 0,
    reducedMotionPref: !!(window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches),
    reducedMotionRule,
  };
  return { viewport, nodes, scrollers, siblingGroups, animNames };
})()
)JS";

}  // namespace layout_audit::collect
