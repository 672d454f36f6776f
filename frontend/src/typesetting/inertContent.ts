// What HTML from outside (articles, model replies, tool output) never keeps, whatever shows it.

/**
 * Forms and their controls: an article or a reply is read, never submitted. (WeChat keeps none of
 * them either.) An article's task list keeps its disabled checkbox (see the article sanitiser).
 */
export const FORM_TAGS = ['form', 'button', 'select', 'option', 'optgroup', 'textarea', 'fieldset', 'legend', 'label', 'output', 'datalist']

/** Attributes that tie an element to a form or open a popover above the application. */
export const FORM_ATTRIBUTES = ['form', 'formaction', 'formmethod', 'formenctype', 'formtarget', 'formnovalidate', 'popover', 'popovertarget', 'popovertargetaction']

/**
 * A model's reply and the panels' answers: no style of their own (no sheet, no style attribute,
 * none of the page's class names or ids), no input of any kind, no frame, no image map (its areas
 * are links the reply's link rule would not see), no dialog.
 */
export const REPLY_FORBID_TAGS = ['style', 'link', ...FORM_TAGS, 'input', 'iframe', 'frame', 'frameset', 'object', 'embed', 'map', 'area', 'dialog']
export const REPLY_FORBID_ATTR = ['style', 'class', 'id', 'name', 'data-copy-code', ...FORM_ATTRIBUTES]
