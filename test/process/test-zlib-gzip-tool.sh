#!/usr/bin/env bash
# zlib's gzip streams and the system's gzip tool read each other's output: one-call and
# stream forms both ways, two members in one file, zero filler after the last member.
source "$(dirname "$0")/common.sh"

# Text and bytes that do not compress, 300 KiB in all.
{ for i in $(seq 1 2000); do echo "line $i of some text that compresses well"; done
  head -c 200000 /dev/urandom; } >input.bin
gzip -c input.bin >tool.gz
printf 'second member\n' | gzip -c >second.gz
cat tool.gz second.gz >members.gz
cp tool.gz padded.gz
head -c 1000 /dev/zero >>padded.gz

cat >zlib.js <<'JS'
const fs = require('fs');
const zlib = require('zlib');
const input = fs.readFileSync('input.bin');
const same = (a, b, what) => { if (!a.equals(b)) throw new Error(`${what} differs`); };

same(zlib.gunzipSync(fs.readFileSync('tool.gz')), input, 'gunzipSync of gzip -c');
same(zlib.unzipSync(fs.readFileSync('tool.gz')), input, 'unzipSync of gzip -c');
const members = zlib.gunzipSync(fs.readFileSync('members.gz'));
same(members, Buffer.concat([input, Buffer.from('second member\n')]), 'two members');
const padded = fs.readFileSync('padded.gz');
const { buffer, engine } = zlib.gunzipSync(padded, { info: true });
same(buffer, input, 'zero filler');
if (engine.bytesWritten !== padded.length - 1000) {
  throw new Error(`consumed ${engine.bytesWritten} of ${padded.length} bytes`);
}

fs.writeFileSync('sync.gz', zlib.gzipSync(input, { level: 9 }));
const unzipped = [];
fs.createReadStream('tool.gz').pipe(zlib.createGunzip())
  .on('data', (chunk) => unzipped.push(chunk))
  .on('end', () => {
    same(Buffer.concat(unzipped), input, 'createGunzip of gzip -c');
    fs.createReadStream('input.bin').pipe(zlib.createGzip()).pipe(fs.createWriteStream('stream.gz'))
      .on('finish', () => console.log('done'));
  });
JS
"$out/zelk-test" zlib.js >zlib.out 2>zlib.err || fail "the script failed: $(cat zlib.err)"
[ "$(cat zlib.out)" = done ] || fail "the script did not finish: $(cat zlib.out)"
for made in sync.gz stream.gz; do
  gzip -t "$made" || fail "gzip -t refuses $made"
  gzip -dc "$made" | cmp -s - input.bin || fail "gzip -d of $made differs from the input"
done
exit $((failures > 0))
