
const r = await shell.invoke('win_ops');
eq(r, { decorated: false, focus: true, gone_show: 'the window no longer exists',
        gone_url: 'the window no longer exists', order: true, second: true, taken: true,
        url: 'tovak://localhost/index.html' },
   'window operations from a worker');
await shell.invoke('maximize');
await until(async () => await shell.invoke('plugin:window|is_maximized'), 'maximized');
await shell.invoke('plugin:window|internal_toggle_maximize');
await until(async () => !(await shell.invoke('plugin:window|is_maximized')), 'unmaximized');
await shell.invoke('fullscreen', { on: true });
await until(async () => await shell.invoke('plugin:window|is_fullscreen'), 'fullscreen');
await shell.invoke('fullscreen', { on: false });
await until(async () => !(await shell.invoke('plugin:window|is_fullscreen')), 'left fullscreen');
const s = await shell.invoke('plugin:window|scale_factor');
await shell.invoke('resize', { width: 500, height: 400 });
let size;
await until(async () => JSON.stringify(size = await shell.invoke('plugin:window|inner_size')) ===
            JSON.stringify({ height: 400 * s, width: 500 * s }) || undefined, () => 'inner size 500 x 400, last ' + JSON.stringify(size));
eq(await shell.invoke('plugin:window|is_decorated'), false, 'decorations');
eq(await shell.invoke('plugin:window|is_visible'), true, 'visible');
