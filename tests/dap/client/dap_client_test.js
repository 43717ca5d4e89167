// tessvane-dap driven by a real debug adapter protocol client
// (@vscode/debugadapter-testsupport), as an editor drives it:
//  - over standard input and output against the built-in simulated target,
//    an X16 mode and an X32 mode process;
//  - over standard input and output against tessvane-sim over tcp:, a
//    process on CPU 02 launched after it was stopped, with the code object
//    read back with tessvane-cli after a disconnect in the middle of a run;
//  - over standard input and output against tessvane-sim over tcp:, killed
//    in the middle of the session;
//  - as a --port server.
// Paths come from the environment (tests/dap/CMakeLists.txt).
'use strict';

const assert = require('assert');
const cp = require('child_process');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const DAP = process.env.TESSVANE_DAP;
const SIM = process.env.TESSVANE_SIM;
const CLI = process.env.TESSVANE_CLI;
const EXAMPLES = process.env.TESSVANE_EXAMPLES;
const ISA = [`${EXAMPLES}/x16.isa`, `${EXAMPLES}/x32.isa`];

const hex = (v, w) => v.toString(16).toUpperCase().padStart(w, '0');
const ref = (full, offset) => `0x${hex(full, 8)}${hex(offset, 8)}`;
const offsetOf = (reference) => parseInt(reference.slice(-8), 16);
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// Starts `action` with a listener for `event` already in place.
async function until(dc, event, action, timeout) {
  const waiting = dc.waitForEvent(event, timeout);
  await action();
  return waiting;
}

async function stopped(dc, action, reason) {
  const e = await until(dc, 'stopped', action);
  assert.strictEqual(e.body.reason, reason);
  assert.strictEqual(e.body.threadId, 1);
  return e;
}

async function ip(dc) {
  const st = await dc.stackTraceRequest({ threadId: 1 });
  assert.strictEqual(st.body.stackFrames.length, 1);
  return st.body.stackFrames[0];
}

async function readCode(dc, full, offset, count) {
  const r = await dc.customRequest('readMemory', { memoryReference: ref(full, offset), count });
  return [...Buffer.from(r.body.data, 'base64')];
}

async function refused(promise, reasonHas, what) {
  await assert.rejects(promise, (e) => {
    assert.ok(e.message.includes(reasonHas), `${what}: "${e.message}" should say "${reasonHas}"`);
    return true;
  }, what);
}

// One session: entry stop, steps round the loop, a breakpoint hit twice, the
// register scopes, disassembly, memory, a refusal, then a disconnect while
// the process runs.
async function session(dc, start, args, full, x32) {
  await dc.initializeRequest({ adapterID: 'tessvane', linesStartAt1: true, columnsStartAt1: true });
  await until(dc, 'initialized', () => start(args));
  const entry = await stopped(dc, () => dc.configurationDoneRequest(), args.stopOnEntry ? 'entry' : 'breakpoint');
  const frame = await ip(dc);
  assert.strictEqual(frame.instructionPointerReference.slice(0, 10), ref(full, 0).slice(0, 10));
  assert.ok(entry);

  // The code as it was, before any breakpoint of the client.
  const base = offsetOf(frame.instructionPointerReference) & ~31;
  const original = await readCode(dc, full, base, 96);

  const visited = [];
  for (let i = 0; i < 48; i++) {
    visited.push(offsetOf((await ip(dc)).instructionPointerReference));
    await stopped(dc, () => dc.nextRequest({ threadId: 1 }), 'step');
  }
  const here = offsetOf((await ip(dc)).instructionPointerReference);
  const counts = new Map();
  visited.forEach((a) => counts.set(a, (counts.get(a) || 0) + 1));
  const loop = [...counts.keys()].find((a) => counts.get(a) > 1 && a !== here);
  assert.ok(loop !== undefined, `the process loops: ${visited.map((a) => hex(a, 4)).join(' ')} then ${hex(here, 4)}`);

  const set = await dc.customRequest('setInstructionBreakpoints', {
    breakpoints: [{ instructionReference: ref(full, loop) }],
  });
  assert.strictEqual(set.body.breakpoints[0].verified, true);
  for (let round = 0; round < 2; round++) {
    const hit = await stopped(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(hit.body.hitBreakpointIds, [set.body.breakpoints[0].id]);
    assert.strictEqual(offsetOf((await ip(dc)).instructionPointerReference), loop);
  }

  // Registers of the mode, the address pairs, the process state.
  const scopes = await dc.scopesRequest({ frameId: 1 });
  assert.deepStrictEqual(scopes.body.scopes.map((s) => s.name), ['Registers', 'Address pairs', 'Process state']);
  const regs = await dc.variablesRequest({ variablesReference: scopes.body.scopes[0].variablesReference });
  assert.strictEqual(regs.body.variables.length, x32 ? 32 : 16);
  assert.match(regs.body.variables[5].value, /^[0-9A-F]{32}$/);
  const state = await dc.variablesRequest({ variablesReference: scopes.body.scopes[2].variablesReference });
  assert.strictEqual(state.body.variables.find((v) => v.name === 'Mode').value, x32 ? 'X32' : 'X16');
  const r1 = await dc.evaluateRequest({ expression: 'R1', frameId: 1 });
  assert.strictEqual(r1.body.result, regs.body.variables[1].value);

  // Disassembly around the IP, and the code under the breakpoint read as it was.
  const dis = await dc.customRequest('disassemble', {
    memoryReference: ref(full, loop), instructionOffset: -1, instructionCount: 4,
  });
  assert.strictEqual(dis.body.instructions.length, 4);
  assert.strictEqual(dis.body.instructions[1].address, ref(full, loop));
  // The row at the address decodes: the process executed it. The rows
  // around it may be code or bytes shown as they are: after a jump back the
  // bytes that follow need not be code, and the row before comes from a walk
  // that starts on the 32-byte boundary, as the code view's do, which may
  // meet the address off step. Where the process stopped decides the address.
  assert.match(dis.body.instructions[1].instruction, /^[A-Z]+ {2}/);
  for (const ins of dis.body.instructions) assert.match(ins.instruction, /^([A-Z]+ {2}|[0-9A-F]+$)/);
  assert.deepStrictEqual(await readCode(dc, full, base, 96), original);

  // A refused write answers false with the reason; nothing changes.
  await refused(dc.customRequest('writeMemory', { memoryReference: ref(0x24, 0), data: b64([1, 2, 3, 4]) }),
    'refused', 'write to the read-only object');
  await refused(dc.customRequest('readMemory', { memoryReference: 'R1', count: 4 }), 'memoryReference',
    'read of no object');

  // Source breakpoints: answered, never verified.
  const src = await dc.setBreakpointsRequest({ source: { path: '/nowhere.s' }, breakpoints: [{ line: 3 }] });
  assert.strictEqual(src.body.breakpoints[0].verified, false);

  // Away from the breakpoint and running: the disconnect comes in the middle.
  await dc.customRequest('setInstructionBreakpoints', { breakpoints: [] });
  await dc.continueRequest({ threadId: 1 });
  const ended = dc.waitForEvent('terminated');
  await dc.disconnectRequest({});
  await ended;
  return { base, original };
}

function cli(device, args) {
  return cp.execFileSync(CLI, ['--device', device, ...args], { encoding: 'utf8' });
}

// The whole code object as tessvane-cli reads it.
function codeObject(device, cpu, sel) {
  return cli(device, ['--cpu', cpu, 'read', sel]);
}

async function stdioSim(process16, x32) {
  const dc = new DebugClient(DAP, '--stdio', 'tessvane');
  await dc.start();
  try {
    const args = { device: 'sim', process: process16, stopOnEntry: true, instructionSets: ISA };
    await session(dc, (a) => dc.attachRequest(a), args, parseInt(process16, 16), x32);
  } finally {
    dc.stopAdapter();
  }
}

async function startSim() {
  const sim = cp.spawn(SIM, ['--tcp', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    sim.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/^(\d+)\s*$/m);
      if (m) resolve(parseInt(m[1], 10));
    });
    sim.on('exit', () => reject(new Error('tessvane-sim ended')));
  });
  return { sim, device: `tcp:127.0.0.1:${port}` };
}

async function tcpSim() {
  const { sim, device } = await startSim();
  try {
    cli(device, ['--cpu', '02', 'stop', '3C', '--yes']);
    const before = codeObject(device, '02', '3C');
    const dc = new DebugClient(DAP, '--stdio', 'tessvane');
    await dc.start();
    try {
      // Launched without stopOnEntry: it runs to the client's breakpoint at the entry.
      const args = { device, cpu: '02', process: '3C', stopOnEntry: false, instructionSets: ISA };
      const launch = async (a) => {
        await dc.launchRequest(a);
        const frame = await ip(dc);
        await dc.customRequest('setInstructionBreakpoints', {
          breakpoints: [{ instructionReference: frame.instructionPointerReference }],
        });
      };
      await session(dc, launch, args, 0x0200003C, false);
    } finally {
      dc.stopAdapter();
    }
    assert.strictEqual(codeObject(device, '02', '3C'), before, 'the code object is as it was');
  } finally {
    sim.kill();
  }
}

// The server goes away under a stopped process: the session ends with the
// loss said, and a request about the target is answered with it.
async function tcpSimKilled() {
  const { sim, device } = await startSim();
  let running = true;
  try {
    const dc = new DebugClient(DAP, '--stdio', 'tessvane');
    await dc.start();
    try {
      const said = [];
      dc.on('output', (e) => said.push(e.body.output));
      await dc.initializeRequest({ adapterID: 'tessvane', linesStartAt1: true, columnsStartAt1: true });
      const args = { device, process: '47', stopOnEntry: true, instructionSets: ISA };
      await until(dc, 'initialized', () => dc.attachRequest(args));
      await stopped(dc, () => dc.configurationDoneRequest(), 'entry');
      const ended = dc.waitForEvent('terminated');
      const gone = new Promise((resolve) => sim.on('exit', resolve));
      sim.kill('SIGKILL');
      await gone;
      running = false;
      // Whether the adapter saw the loss between messages or sees it under
      // the step, the step is answered with it and the session ends.
      await refused(dc.nextRequest({ threadId: 1 }), `the connection to ${device} was lost`, 'a step after the loss');
      await ended;
      const output = said.join('');
      assert.ok(output.includes('could not be put back because the connection was lost'), output);
      await refused(dc.stackTraceRequest({ threadId: 1 }), 'was lost', 'a stack trace after the loss');
      await dc.disconnectRequest({});
    } finally {
      dc.stopAdapter();
    }
  } finally {
    if (running) sim.kill();
  }
}

async function portServer() {
  const server = cp.spawn(DAP, ['--port', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    const port = await new Promise((resolve, reject) => {
      let text = '';
      server.stderr.on('data', (d) => {
        text += d;
        const m = text.match(/port (\d+)/);
        if (m) resolve(parseInt(m[1], 10));
      });
      server.on('exit', () => reject(new Error('tessvane-dap ended')));
    });
    const dc = new DebugClient('unused', 'unused', 'tessvane');
    await dc.start(port);
    try {
      const args = { device: 'sim', process: '4B', stopOnEntry: true, instructionSets: ISA };
      await session(dc, (a) => dc.attachRequest(a), args, 0x4B, true);
    } finally {
      dc.stopAdapter();
    }
  } finally {
    server.kill();
  }
}

const cases = [
  ['stdio, sim, X16 mode process', () => stdioSim('47', false)],
  ['stdio, sim, X32 mode process', () => stdioSim('4B', true)],
  ['stdio, tessvane-sim over tcp:, CPU 02, launch', tcpSim],
  ['stdio, tessvane-sim over tcp: killed under the session', tcpSimKilled],
  ['--port server, sim, X32 mode process', portServer],
];

(async () => {
  let failed = 0;
  for (const [name, run] of cases) {
    try {
      await run();
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e.stack || e}`);
    }
  }
  process.exit(failed ? 1 : 0);
})();
