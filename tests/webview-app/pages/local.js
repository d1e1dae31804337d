
const page = await fetch('/index.html');
eq(page.status, 200, 'local page status');
check(page.headers.get('content-type').startsWith('text/html'), 'local page type');
check((await page.text()).includes('local page status'), 'local page body');
eq((await fetch('/missing.html')).status, 404, 'missing page');
eq((await fetch('/index.html.bak')).status, 404, 'other path');
eq((await fetch('/style.css')).headers.get('content-type'), 'text/css', 'css type');
