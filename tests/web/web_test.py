#!/usr/bin/python3
"""The browser build in headless Chromium.

    web_test.py --web build-web/web --tools build [--screenshot FILE]

Serves the page on 127.0.0.1 itself and checks, against the desktop build's
tools: the frames of the test mode (frame 120, every 60th frame of the first
1800 and frame 509) equal dod-capture's pixel for pixel; the sound the page's
device takes from the ring equals dod-xm render byte for byte; the frame
clock keeps 60 frames per second at any display rate; the click that starts
the show does not end it, a later click or a held button does and stops the
music; the page logs no console error. Skips, saying why, only where Chromium
cannot start. The screenshot of the page (frame 120 in a 900 x 600 window)
goes to FILE, by default web-page.png beside the web folder.
"""
import argparse
import base64
import functools
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

WIDTH, HEIGHT = 640, 480
MIX_RATE = 44100
WAIT_SECONDS = 20  # longest wait for the page to reach a state (a loaded machine)
ARGS = None        # the command line, set in main

# Counts the frames the page presents (one putImageData each), installed
# before the page's own scripts.
FRAME_COUNTER = """
window.dodPuts = 0;
const put = CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData = function (...args) {
  window.dodPuts++;
  return put.apply(this, args);
};
"""

# Replaces the display's refresh callbacks by ones the test calls with
# timestamps of its own: refreshes(hz, count, jitter) runs count refreshes
# at hz, each moved by up to jitter ms, and returns how many frames each
# presented ("1010..." for a frame at every second refresh).
FAKE_REFRESH = """
window.dodRefresh = {callbacks: [], time: 1000};
window.requestAnimationFrame = (callback) => window.dodRefresh.callbacks.push(callback);
window.refreshes = (hz, count, jitter) => {
  let presented = '';
  for (let i = 0; i < count; i++) {
    const before = window.dodPuts;
    const shift = jitter * Math.sin(i * 1.7);
    for (const callback of window.dodRefresh.callbacks.splice(0)) callback(window.dodRefresh.time + shift);
    window.dodRefresh.time += 1000 / hz;
    presented += window.dodPuts - before;
  }
  return presented;
};
"""

# The frames the page's sound device has kept, as base64 of their bytes.
RECORDING_READ = """
const start = Module._DodRecording();
const bytes = Module.HEAPU8.subarray(start, start + 4 * Module._DodRecordedFrames());
let text = '';
for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
return btoa(text);
"""

# The canvas's pixels as base64 of RGBA bytes.
CANVAS_READ = """
const canvas = document.getElementById('screen');
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let text = '';
for (let i = 0; i < data.length; i += 32768) text += String.fromCharCode.apply(null, data.subarray(i, i + 32768));
return btoa(text);
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def server_start(folder):
    """An HTTP server of folder on 127.0.0.1 at a free port, on a thread."""
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser_start(profile):
    options = Options()
    options.binary_location = '/usr/bin/chromium'
    for argument in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-dev-shm-usage',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--user-data-dir=' + profile]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(options=options, service=Service('/usr/bin/chromedriver'))


class Browser:
    server = None
    driver = None
    profile = None


def setUpModule():
    Browser.profile = tempfile.TemporaryDirectory(prefix='dod-web-test-')
    try:
        Browser.driver = browser_start(Browser.profile.name)
    except WebDriverException as error:
        Browser.profile.cleanup()
        reason = str(error.msg or error).strip().splitlines()[0]
        print(f'web tests skipped: Chromium cannot start here: {reason}', file=sys.stderr)
        raise unittest.SkipTest(f'Chromium cannot start: {reason}')
    Browser.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                   {'width': 900, 'height': 600, 'deviceScaleFactor': 1, 'mobile': False})
    Browser.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': FRAME_COUNTER})
    Browser.server = server_start(ARGS.web)


def tearDownModule():
    if Browser.driver:
        Browser.driver.quit()
    if Browser.server:
        Browser.server.shutdown()
    if Browser.profile:
        Browser.profile.cleanup()


class PageTest(unittest.TestCase):
    def setUp(self):
        self.driver = Browser.driver
        self.driver.get_log('browser')  # what earlier tests left

    def tearDown(self):
        errors = [entry['message'] for entry in self.driver.get_log('browser') if entry['level'] == 'SEVERE']
        self.assertEqual(errors, [], 'console errors')

    def page_open(self, query):
        port = Browser.server.server_address[1]
        self.driver.get(f'http://127.0.0.1:{port}/index.html{query}')

    def state(self):
        return self.driver.execute_script('return document.body.dataset.state')

    def wait_for(self, condition, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f'waited {WAIT_SECONDS} s for {what}; page state {self.state()}')
            time.sleep(0.02)

    def wait_state(self, state):
        self.wait_for(lambda: self.state() == state, f'state {state}')

    def frames_presented(self):
        return self.driver.execute_script('return window.dodPuts')

    def canvas_pixels(self):
        raw = base64.b64decode(self.driver.execute_script(CANVAS_READ))
        return Image.frombytes('RGBA', (WIDTH, HEIGHT), raw).convert('RGB')

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()


def capture_frames(frames, every):
    """Frames every, 2 every, ... up to frames of dod-capture with seed 1, by number."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(ARGS.tools, 'dod-capture'), '--frames', str(frames), '--every', str(every),
                        '--seed', '1', '--out', folder], check=True, stdout=subprocess.DEVNULL)
        return {k: Image.open(os.path.join(folder, f'frame-{k:06d}.png')).convert('RGB')
                for k in range(every, frames + 1, every)}


class TestModeTest(PageTest):
    def assert_canvas_equals(self, expected, frame):
        page = self.canvas_pixels()
        if page.tobytes() != expected.tobytes():
            differing = [(i % WIDTH, i // WIDTH) for i, (a, b) in enumerate(zip(page.getdata(), expected.getdata()))
                         if a != b]
            self.fail(f'frame {frame}: {len(differing)} pixels differ, first at {differing[:1]}')

    def test_stepped_frame_equals_capture(self):
        expected = capture_frames(120, 120)[120]
        self.page_open('?seed=1&frames=120')
        self.wait_state('stepped')
        self.assertEqual(self.frames_presented(), 120)
        self.assertEqual(self.driver.title, 'Dod')
        self.assert_canvas_equals(expected, 120)
        self.driver.save_screenshot(ARGS.screenshot)

    def test_frames_through_thirty_seconds_equal_capture(self):
        # Every second of the first 30 and frame 509, where a bob once landed a
        # pixel away because two C libraries rounded a sine differently.
        expected = capture_frames(1800, 60)
        expected[509] = capture_frames(509, 509)[509]
        self.page_open('?seed=1&frames=1')
        self.wait_state('stepped')
        shown = 1
        for frame in sorted(expected):
            self.driver.execute_script(f'Module._DodStep({frame - shown})')
            shown = frame
            self.assert_canvas_equals(expected[frame], frame)

    def test_bad_parameters_are_ignored(self):
        # Not whole numbers, or out of range: the page opens as without them.
        self.page_open('?seed=-1&frames=1e3')
        self.wait_state('ready')
        self.page_open('?frames=100001')
        self.wait_state('ready')
        self.assertEqual(self.frames_presented(), 1)


class ShowTest(PageTest):
    def test_start_click_runs_show_until_next_click_or_held_button(self):
        self.page_open('?seed=1')
        self.wait_state('ready')
        self.assertEqual(self.frames_presented(), 1)  # the first frame, under the overlay
        self.click('start')
        self.wait_for(lambda: self.frames_presented() >= 30, '30 frames of the show')
        self.assertEqual(self.state(), 'running')  # the start click did not end it

        canvas = self.driver.find_element(By.ID, 'screen')
        ActionChains(self.driver).click(canvas).perform()
        self.wait_state('ended')
        ended_at = self.frames_presented()
        time.sleep(0.3)
        self.assertEqual(self.frames_presented(), ended_at)  # no frame after the end

        self.click('again')
        self.wait_for(lambda: self.frames_presented() >= ended_at + 30, '30 frames of the new show')
        self.assertEqual(self.state(), 'running')
        ActionChains(self.driver).click_and_hold(canvas).perform()
        self.wait_state('ended')
        ActionChains(self.driver).release(canvas).perform()


class SoundTest(PageTest):
    def recorded_frames(self):
        return self.driver.execute_script('return Module._DodRecordedFrames()')

    def sources_scheduled(self):
        return self.driver.execute_script('return Module.dodAudio ? Module.dodAudio.sources.size : 0')

    def test_first_seconds_taken_equal_render(self):
        # Four seconds: the ring rendered at the start, and two seconds of
        # blocks rendered again at display refreshes as the device left them.
        seconds = 4
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'tune.wav')
            subprocess.run([os.path.join(ARGS.tools, 'dod-xm'), 'render', os.path.join(ARGS.source, 'assets', 'tune.xm'),
                            '-o', path, '--seconds', str(seconds)], check=True)
            with wave.open(path) as rendered:
                expected = rendered.readframes(rendered.getnframes())
        self.assertEqual(len(expected), 4 * seconds * MIX_RATE)
        self.page_open(f'?seed=1&record={seconds}')
        self.wait_state('ready')
        self.click('start')
        self.wait_for(lambda: self.recorded_frames() >= seconds * MIX_RATE, f'{seconds} s of sound taken')
        self.assertGreater(self.sources_scheduled(), 0)
        taken = base64.b64decode(self.driver.execute_script(RECORDING_READ))
        if taken != expected:
            first = next(i for i in range(len(expected)) if taken[i] != expected[i]) // 4
            self.fail(f'the sound taken differs from the render from frame {first} on')

        ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
        self.wait_state('ended')
        self.assertEqual(self.sources_scheduled(), 0)  # the music has stopped


class FrameClockTest(PageTest):
    def setUp(self):
        super().setUp()
        self.fake = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': FAKE_REFRESH})
        self.page_open('?seed=1')
        self.wait_state('ready')
        self.click('start')

    def tearDown(self):
        self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument', {'identifier': self.fake['identifier']})
        super().tearDown()

    def refreshes(self, hz, count, jitter=0):
        return self.driver.execute_script(f'return refreshes({hz}, {count}, {jitter})')

    def pause(self, seconds):
        self.driver.execute_script(f'window.dodRefresh.time += {seconds * 1000}')

    def test_sixty_frames_a_second_at_any_display_rate(self):
        # (display refreshes per second, jitter in ms, what 2 s of refreshes
        # present): a frame at every refresh of 60 Hz however it jitters, at
        # every second one of 120 Hz; a slower display gets one every refresh.
        cases = [(60, 0, '1' * 120), (60, 1.5, '1' * 120), (120, 0, '10' * 120), (120, 1.5, '10' * 120),
                 (30, 0, '1' * 60)]
        for hz, jitter, presented in cases:
            with self.subTest(hz=hz, jitter=jitter):
                self.pause(1)  # the clock starts again: each case from its own first frame
                self.assertEqual(self.refreshes(hz, 2 * hz, jitter), presented)
        self.pause(1)
        self.assertAlmostEqual(self.refreshes(144, 288).count('1'), 120, delta=1)

    def test_clock_restarts_after_a_stall(self):
        self.refreshes(120, 120)
        self.pause(5)
        # The 5 s of the stall are not made up by a frame at every refresh.
        self.assertEqual(self.refreshes(120, 240).count('1'), 120)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description='Tests of the browser build in headless Chromium.')
    parser.add_argument('--web', required=True, help='the web folder of the browser build (index.html, dod.js, dod.wasm)')
    parser.add_argument('--tools', required=True, help='the desktop build folder with dod-capture and dod-xm')
    parser.add_argument('--screenshot', help='where the screenshot of the page goes')
    ARGS, rest = parser.parse_known_args()
    ARGS.source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ARGS.web = os.path.abspath(ARGS.web)
    if not ARGS.screenshot:
        ARGS.screenshot = os.path.join(os.path.dirname(ARGS.web), 'web-page.png')
    for name in ['index.html', 'dod.js', 'dod.wasm']:
        if not os.path.isfile(os.path.join(ARGS.web, name)):
            parser.error(f'{os.path.join(ARGS.web, name)} is missing: build the browser build first')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
