// The page's timing: which moment of the source is heard, from a context's output timestamp or
// its latencies, and play, pause, seek and the end of a source on any clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { heardTime, Transport, formatTime } from '../../web/js/clock.js';

test('the heard time comes from the output timestamp, carried forward, else from the latencies', () => {
  const cases = [
    // A timestamp: the context time leaving the speakers at performanceTime, plus the time since.
    [{ getOutputTimestamp: () => ({ contextTime: 10, performanceTime: 5000 }), currentTime: 10.2 }, 5040, 10.04],
    // None yet (Chromium reports zeros until sound flows): currentTime less both latencies.
    [{ getOutputTimestamp: () => ({ contextTime: 0, performanceTime: 0 }), currentTime: 3, outputLatency: 0.04, baseLatency: 0.01 }, 9999, 2.95],
    // A browser without getOutputTimestamp or outputLatency.
    [{ currentTime: 2, baseLatency: 0.005 }, 0, 1.995],
  ];
  for (const [context, nowMs, expected] of cases) {
    assert.ok(Math.abs(heardTime(context, nowMs) - expected) < 1e-9, `${JSON.stringify(context)} at ${nowMs}`);
  }
});

test('play, pause and seek move the position on the clock, holding it until the sound is heard', () => {
  const t = new Transport(60);
  assert.equal(t.position(100), 0);
  t.start(10, 100); // position 10 will be heard at clock 100
  assert.equal(t.position(99.5), 10, 'before the first sound is heard the position holds');
  assert.equal(t.position(102.5), 12.5);
  t.pause(103);
  assert.equal(t.position(500), 13, 'paused: the position holds');
  t.seek(40, 500);
  assert.equal(t.position(600), 40);
  t.play(600);
  assert.equal(t.position(605), 45);
  t.moveTo(605, 2); // onto another clock, at the same place
  assert.equal(t.position(3), 46);
});

test('a source stops at its end and starts again from there; the demo loops', () => {
  const song = new Transport(8);
  song.start(7, 0);
  assert.equal(song.position(3), 8);
  assert.ok(song.atEnd(3));
  song.pause(3);
  song.play(4);
  assert.equal(song.position(5), 1, 'play at the end starts again');
  song.seek(-3, 5);
  assert.equal(song.position(5), 0, 'no position before the start');

  const demo = new Transport(8, { loop: true });
  demo.start(7, 0);
  assert.equal(demo.position(3), 2);
  assert.ok(!demo.atEnd(3));
  demo.seek(-1, 3);
  assert.equal(demo.position(3), 7, 'back past the start wraps round');
});

test('times show as minutes, seconds and tenths', () => {
  assert.deepEqual([0, 4, 59.96, 65.34, 600].map(formatTime), ['0:00.0', '0:04.0', '0:59.9', '1:05.3', '10:00.0']);
});
