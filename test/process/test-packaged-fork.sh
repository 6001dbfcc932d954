#!/usr/bin/env bash
# A packaged application forks one of its own resources: the child is the same executable,
# runs the resource out of the payload instead of the entry, and talks back over the channel.
source "$(dirname "$0")/common.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)

cat >main.js <<'JS'
const { fork } = require('child_process');
const path = require('path');
const child = fork(path.join(__dirname, 'worker.js'), ['arg']);
child.on('message', (m) => {
  if (m.argv1 !== path.join(process.cwd(), 'worker.js')) throw new Error('argv[1] ' + m.argv1);
  if (m.argv2 !== 'arg' || m.data !== 'from the payload\n') throw new Error(JSON.stringify(m));
  child.send('done');
});
child.on('exit', (code) => console.log(code === 0 ? 'ok' : 'exit ' + code));
JS
cat >worker.js <<'JS'
const fs = require('fs');
process.send({ argv1: process.argv[1], argv2: process.argv[2],
               data: fs.readFileSync(__dirname + '/data.txt', 'utf8') });
process.on('message', () => process.disconnect());
JS
printf 'from the payload\n' >data.txt
python3 "$root/tools/package.py" --base "$out/zelk" --out app --entry main.js \
  --resource ./worker.js=worker.js --resource ./data.txt=data.txt || exit 1

# The resources exist only in the payload where the application runs.
mkdir run
output=$(cd run && timeout 20 ../app 2>&1)
[ "$output" = ok ] || fail "packaged fork: $output"
exit $((failures != 0))
