// Writes web/assistant/tool-registry.json: the assistant tools' names,
// documentation, arguments as JSON Schema, where each runs and its flags, as
// the server's relay reads them. The file is kept in the repository; a test
// fails while it differs from the registry in web/assistant/.
//
//   node web/assistant/tools/write-registry.mjs
import { writeFileSync } from 'node:fs';
import { pageModuleLoader, root } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
try {
  const { registryJsonText } = await load('/web/assistant/registryJson.ts');
  const path = `${root}web/assistant/tool-registry.json`;
  writeFileSync(path, registryJsonText());
  console.log(`wrote ${path}`);
} finally {
  await close();
}
