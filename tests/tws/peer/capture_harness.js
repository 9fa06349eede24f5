// The capture server the vector scripts share: it answers @stoqey/ib's handshake at server
// version 193 on 127.0.0.1, records the exact bytes of each client request a script makes it
// send, then sends it each server message and checks that it decodes to the intended events with
// nothing more. Writes one vector file per message into `outDir`; exits non-zero when any check
// failed.
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const { IBApi, EventName } = require('@stoqey/ib');

const VERSION = 193;

function frame(fields) {
  const payload = Buffer.concat(fields.map((f) => Buffer.concat([Buffer.from(f, 'utf8'), Buffer.from([0])])));
  const head = Buffer.alloc(4);
  head.writeUInt32BE(payload.length);
  return Buffer.concat([head, payload]);
}

// `clientRequests`: [name, description, (ib) => request]; `serverMessages`: [name, description,
// fields, expected events]; `listen(ib, events)` pushes the events the script's messages give
// (errors are added here, compared by kind, id and code).
async function capture({ outDir, clientRequests, serverMessages, listen }) {
  const writeVector = (name, description, direction, fields, bytes) => {
    const text = [
      `# ${description}`,
      `direction: ${direction}`,
      `server-version: ${VERSION}`,
      `fields: ${JSON.stringify(fields)}`,
      `hex: ${bytes.toString('hex')}`,
      '',
    ].join('\n');
    const prefix = direction === 'client->server' ? 'c2s' : 's2c';
    fs.writeFileSync(path.join(outDir, `${prefix}_v${VERSION}_${name}.txt`), text);
  };
  let failures = 0;
  const check = (name, ok, detail) => {
    if (!ok) failures += 1;
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ' ' + JSON.stringify(detail)}`);
  };

  const events = [];
  const clientFrames = [];
  let socket;
  let buffer = Buffer.alloc(0);
  let greeted = false;
  const onData = (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (!greeted) {
      if (buffer.length < 8) return;
      const length = buffer.readUInt32BE(4);
      if (buffer.length < 8 + length) return;
      buffer = buffer.subarray(8 + length);
      greeted = true;
      socket.write(frame([`${VERSION}`, '20250102 09:30:00 EST']));
    }
    while (buffer.length >= 4) {
      const length = buffer.readUInt32BE(0);
      if (buffer.length < 4 + length) return;
      const bytes = buffer.subarray(0, 4 + length);
      buffer = buffer.subarray(4 + length);
      const fields = bytes.subarray(4, bytes.length - 1).toString('utf8').split('\0');
      if (fields[0] === '71') {  // startApi
        socket.write(frame(['15', '1', 'DU1234567']));
        socket.write(frame(['9', '1', '1001']));
      } else {
        clientFrames.push({ fields, bytes: Buffer.from(bytes) });
      }
    }
  };
  const server = net.createServer((s) => {
    socket = s;
    s.on('data', onData);
  });
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));

  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const ib = new IBApi({ host: '127.0.0.1', port: server.address().port, clientId: 2001 });
  listen(ib, events);
  ib.on(EventName.error, (err, code, id) => events.push(['error', id, code, String((err && err.message) || err)]));
  const ready = new Promise((r) => ib.once(EventName.nextValidId, r));
  ib.connect();
  await ready;

  for (const [name, description, send] of clientRequests) {
    const before = clientFrames.length;
    send(ib);
    for (let i = 0; i < 100 && clientFrames.length === before; ++i) await wait(20);
    check(`captured ${name}`, clientFrames.length === before + 1, clientFrames.length - before);
    const captured = clientFrames[before];
    if (captured) writeVector(name, description, 'client->server', captured.fields, captured.bytes);
  }

  for (const [name, description, fields, expected] of serverMessages) {
    events.length = 0;
    const bytes = frame(fields);
    socket.write(bytes);
    for (let i = 0; i < 100 && events.length < expected.length; ++i) await wait(10);
    await wait(30);  // anything beyond the expected events (a decoding complaint) arrives too
    const got = events.map((e) => (e[0] === 'error' ? e.slice(0, 3) : e));
    check(`decoded ${name}`, JSON.stringify(got) === JSON.stringify(expected), { got, expected });
    writeVector(name, description, 'server->client', fields, bytes);
  }
  ib.disconnect();
  server.close();
  console.log(failures === 0 ? 'all checks passed' : `${failures} checks failed`);
  process.exit(failures === 0 ? 0 : 1);
}

function run(options) {
  capture(options).catch((e) => {
    console.log(`FAIL ${e.stack}`);
    process.exit(1);
  });
}

module.exports = { run, VERSION, EventName };
