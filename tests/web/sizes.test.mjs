// Fit to screen and whole-step scaling: which frame a canvas of so many device pixels asks for,
// and where WebGL2 puts a frame on a canvas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitSize, parseSize, FRAME_SIZES } from '../../web/js/sizes.js';
import { frameLayout } from '../../web/js/show.js';

test('fit to screen takes the canvas\'s device pixels, capped at 3840x2160 with the aspect kept', () => {
  const cases = [
    [[976, 619], [976, 619]],
    [[1952.4, 1238.6], [1952, 1239]],
    [[3840, 2160], [3840, 2160]],
    [[3841, 2160], [3840, 2159]],
    [[5120, 2880], [3840, 2160]], // a 5K screen: three quarters
    [[7680, 2160], [3840, 1080]], // wider than 16:9: the width decides
    [[2160, 3840], [1215, 2160]], // a portrait screen: the height decides
    [[3840, 2161], [3838, 2160]],
    [[0, 0], [1, 1]],
  ];
  for (const [[width, height], expected] of cases) assert.deepEqual(fitSize(width, height), expected, `${width}x${height}`);
  assert.equal(parseSize('fit'), 'fit');
  assert.deepEqual(parseSize('3840x2160'), [3840, 2160]);
  assert.equal(parseSize('3840x2161'), null);
  assert.deepEqual(FRAME_SIZES.at(-1), [3840, 2160]);
});

test('WebGL2 scales the frame by whole steps, centred, and shrinks a larger one by whole steps', () => {
  const cases = [
    // frame, canvas: up, down, shown, origin
    [[640, 480], [1952, 1238], { up: 2, down: 1, shown: [1280, 960], origin: [336, 139] }],
    [[640, 480], [1920, 1440], { up: 3, down: 1, shown: [1920, 1440], origin: [0, 0] }],
    [[640, 480], [1919, 1440], { up: 2, down: 1, shown: [1280, 960], origin: [319, 240] }],
    [[640, 480], [640, 480], { up: 1, down: 1, shown: [640, 480], origin: [0, 0] }],
    [[3840, 2160], [976, 619], { up: 1, down: 4, shown: [960, 540], origin: [8, 39] }],
    [[3840, 2160], [3839, 2160], { up: 1, down: 2, shown: [1920, 1080], origin: [959, 540] }],
    [[7, 7], [8, 100], { up: 1, down: 1, shown: [7, 7], origin: [0, 46] }],
  ];
  for (const [[fw, fh], [cw, ch], expected] of cases) {
    assert.deepEqual(frameLayout(fw, fh, cw, ch), expected, `${fw}x${fh} on ${cw}x${ch}`);
  }
});
