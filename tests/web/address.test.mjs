// The page's address options under node (web/js/address.js): what each asks for, and one line
// for each setting the page corrects rather than take as written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readAddress } from '../../web/js/address.js';

const DEFAULTS = {
  demo: false, at: 0, paused: false, kind: 'fade', share: 0.75, size: [640, 480], show: 'webgl2', bench: false,
};

test('address options: taken as written, or corrected with one line each', () => {
  // [address, options that differ from the defaults, the lines said]
  const cases = [
    ['', {}, []],
    ['?demo&t=4&clear&paused', { demo: true, at: 4, kind: 'clear', paused: true }, []],
    ['?demo&t=0:02.5&persist', { demo: true, at: 2.5, kind: 'persist' }, []],
    ['?demo&t=7.9', { demo: true, at: 7.9 }, []],
    ['?fade=0&size=1920x1080', { share: 0, size: [1920, 1080] }, []],
    ['?size=fit&show=2d&bench', { size: 'fit', show: '2d', bench: true }, []],
    ['?show=3d', {}, [/^show=3d is neither 2d nor webgl2; the frame is shown through WebGL2 where the browser has it\.$/]],
    ['?fade=1', { share: 1 }, []],
    ['?fade=2', { share: 1 }, [/^fade=2 is outside 0 to 1; the frame keeps 1\.$/]],
    ['?fade=-0.5', { share: 0 }, [/^fade=-0\.5 is outside 0 to 1; the frame keeps 0\.$/]],
    ['?fade=abc', {}, [/^fade=abc is not a number from 0 to 1; the frame keeps 0\.75\.$/]],
    ['?fade=', {}, [/^fade is not a number from 0 to 1/]],
    ['?clear&fade=0.5', { kind: 'clear' }, [/^fade=0\.5 does nothing with clear; the frame is cleared\.$/]],
    ['?clear&persist', { kind: 'clear' }, [/^clear and persist ask for two treatments; the frame is cleared\.$/]],
    ['?demo&t=999', { demo: true }, [/^t=999 is past the end of the demo \(0:08\.0\); it starts at 0:00\.0\.$/]],
    ['?demo&t=8', { demo: true }, [/^t=8 is past the end of the demo/]],
    ['?demo&t=1:75', { demo: true }, [/^t=1:75 is not a time \(seconds, M:SS or H:MM:SS\); the demo starts at 0:00\.0\.$/]],
    ['?t=4&paused', {}, [/^t=4 applies to the demo alone/, /^paused applies to the demo alone/]],
    ['?size=640x481', {}, [/^size=640x481 is neither fit nor one of the sizes offered \(640x480, .*3840x2160\); the frame is 640x480\.$/]],
    ['?dmeo&fade=0.5', { share: 0.5 }, [/^dmeo is not an option of the page \(demo, t, paused, fade, clear, persist, size, show, bench\); it is left out\.$/]],
    ['?demo&fade=2&t=999', { demo: true, share: 1 }, [/^fade=2 /, /^t=999 /]],
  ];
  for (const [address, differ, lines] of cases) {
    const { options, notes } = readAddress(address);
    assert.deepEqual(options, { ...DEFAULTS, ...differ }, address);
    assert.equal(notes.length, lines.length, `${address}: ${JSON.stringify(notes)}`);
    lines.forEach((line, i) => assert.match(notes[i], line, address));
  }
});
