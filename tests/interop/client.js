// Calls the server with grpc-js, a gRPC implementation of its own (plain
// JavaScript over Node's HTTP/2), and checks one answer and two errors; then
// the health service through the service definition that grpc-health-check
// ships (Check for each kind of name, Watch's first message).
// usage: node client.js PROTO_FILE PORT
'use strict';
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');
const health = require('grpc-health-check');

const [protoFile, port] = process.argv.slice(2);
const target = `127.0.0.1:${port}`;
let failures = 0;
let passed = 0;

function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ': ' + detail}`);
  if (ok) passed++;
  else failures++;
}

// Check and Watch with grpc-health-check's own definition of the service
// (2.x ships no client class: a generic client is built from it).
async function healthChecks() {
  const Health = grpc.makeGenericClientConstructor(health.service, 'Health');
  const client = new Health(target, grpc.credentials.createInsecure());
  const isStatus = (s, name, number) => s === name || s === number;
  for (const service of ['', 'quantile.Quantile']) {
    const r = await new Promise((resolve) =>
      client.Check({service}, (err, reply) => resolve({err, reply})));
    check(`health Check '${service}' is SERVING`,
          !r.err && isStatus(r.reply.status, 'SERVING', 1), JSON.stringify(r));
  }
  const other = await new Promise((resolve) =>
    client.Check({service: 'quantile.Other'}, (err, reply) => resolve({err, reply})));
  check('health Check of another name is NOT_FOUND "unknown service"',
        other.err && other.err.code === grpc.status.NOT_FOUND &&
        other.err.details === 'unknown service',
        other.err ? `${other.err.code} ${other.err.details}` : JSON.stringify(other.reply));
  const first = await new Promise((resolve) => {
    const call = client.Watch({service: ''});
    call.on('data', (reply) => { resolve(reply.status); call.cancel(); });
    call.on('error', () => resolve('error'));
  });
  check("health Watch '' starts with SERVING", isStatus(first, 'SERVING', 1), String(first));
  client.close();
}

function double(field, value) {
  const b = Buffer.alloc(9);
  b[0] = (field << 3) | 1;
  b.writeDoubleLE(value, 1);
  return b;
}

function raw(method, bytes) {
  const client = new grpc.Client(target, grpc.credentials.createInsecure());
  return new Promise((resolve) => {
    client.makeUnaryRequest(method, (b) => b, (b) => b, bytes,
        (err, reply) => { client.close(); resolve({err, reply}); });
  });
}

async function main() {
  const definition = protoLoader.loadSync(protoFile, {});
  const pkg = grpc.loadPackageDefinition(definition);
  const client = new pkg.quantile.Quantile(target, grpc.credentials.createInsecure());
  const typed = await new Promise((resolve) => {
    client.GetQuantile({alpha: 2, beta: 3, p: 0.5},
        (err, reply) => resolve({err, reply}));
  });
  client.close();
  check('median of Beta(2, 3)',
        !typed.err && typed.reply.result === 0.38572756813238956,
        JSON.stringify(typed));

  const noP = await raw('/quantile.Quantile/GetQuantile',
                        Buffer.concat([double(1, 2), double(2, 3)]));
  check('request without p',
        noP.err && noP.err.code === grpc.status.INTERNAL &&
        noP.err.details === 'grpc: error unmarshalling request: proto: ' +
                            'required field quantile.QuantileRequest.p not set',
        noP.err && `${noP.err.code} ${noP.err.details}`);

  const unknown = await raw('/quantile.Quantile/Median', Buffer.alloc(0));
  check('unknown method',
        unknown.err && unknown.err.code === grpc.status.UNIMPLEMENTED &&
        unknown.err.details === 'unknown method Median for service quantile.Quantile',
        unknown.err && `${unknown.err.code} ${unknown.err.details}`);

  await healthChecks();

  console.log(`${passed} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

main();
