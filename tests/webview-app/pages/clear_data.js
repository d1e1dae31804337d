
const tries = Number(new URLSearchParams(location.search).get('try') || 0);
if (tries === 0) {
  localStorage.setItem('k', 'v');
  eq(localStorage.getItem('k'), 'v', 'stored');
  await shell.invoke('clear');
} else if (localStorage.getItem('k') === null) {
  // Website data is kept in the application's own folders.
  eq(await shell.invoke('data_dirs'), true, 'website data folders');
  return;
}
check(tries < 40, 'website data was not cleared');
await sleep(100);
location.search = '?try=' + (tries + 1);
await new Promise(() => {});
