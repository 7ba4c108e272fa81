#!/usr/bin/python3
"""The browser build in headless Chromium.

    web_test.py --web build-web/web --tools build [--screenshot FILE]

Serves the page on 127.0.0.1 itself and checks, against the desktop build's
tools: the frames of the test mode (frame 120, every 60th frame of the first
1800 and frame 509) equal dod-capture's pixel for pixel, in both builds
(plain and SIMD); the sound the page's device takes from the ring equals
dod-xm render byte for byte, and what the audio output plays equals it at
the context's rate (44100 Hz, and 48000 Hz forced); the music goes on with
the page hidden, and the picture is in step with it on return; the frame
clock keeps 60 frames per second at any display rate; the click that starts
the show does not end it, nor does the full screen button or F, a later click
or a held button does and stops the music; the loading bar, the start text
for mouse and touch, refused test parameters, a long test mode that keeps
the page responsive; the page logs no console error. The module player
page (player.html): a module loaded by drop and by ?url= (another site's
address refused), its facts and duration shown, the pattern view moving; a
seek to 1:00 by the seek bar plays, at a forced 48000 Hz, the library's own
render at that rate from 1:00 sample for sample, also with a channel muted;
broken files refused with the library's reason while the song before plays
on; module names shown as text; Space pauses; without loop the song ends. Skips, saying why, only
where Chromium cannot start. The screenshot of the page (frame 120 in a 900 x 600 window)
goes to FILE, by default web-page.png beside the web folder.
"""
import argparse
import array
import base64
import functools
import http.server
import itertools
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import wave

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

WIDTH, HEIGHT = 640, 480
MIX_RATE = 44100
RING_FRAMES = 88400  # the player's ring of live playback
WAIT_SECONDS = 20  # longest wait for the page to reach a state (a loaded machine)
HIDDEN_SECONDS = int(os.environ.get('DOD_WEB_HIDDEN_SECONDS', '12'))  # the hidden spell (60 in the measuring script)
ARGS = None        # the command line, set in main

# Counts the frames the page presents (one putImageData or one WebGL
# drawArrays each), installed before the page's own scripts.
FRAME_COUNTER = """
window.dodPuts = 0;
for (const [prototype, name] of [[CanvasRenderingContext2D.prototype, 'putImageData'],
                                 [WebGLRenderingContext.prototype, 'drawArrays']]) {
  const call = prototype[name];
  prototype[name] = function (...args) {
    window.dodPuts++;
    return call.apply(this, args);
  };
}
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

# The canvas's pixels as base64 of RGBA bytes, whichever its presenter:
# drawn onto a 2D canvas of the same size and read from there.
CANVAS_READ = """
const canvas = document.getElementById('screen');
const copy = document.createElement('canvas');
copy.width = canvas.width;
copy.height = canvas.height;
const context = copy.getContext('2d');
context.drawImage(canvas, 0, 0);
const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
let text = '';
for (let i = 0; i < data.length; i += 32768) text += String.fromCharCode.apply(null, data.subarray(i, i + 32768));
return btoa(text);
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PageHandler(QuietHandler):
    """The web folder, and under /fixtures/ the bytes of FIXTURES by name."""
    FIXTURES = {}

    def do_GET(self):
        if not self.path.startswith('/fixtures/'):
            return super().do_GET()
        data = self.FIXTURES.get(self.path[len('/fixtures/'):].split('?')[0])
        if data is None:
            return self.send_error(404)
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def server_start(folder):
    """An HTTP server of folder on 127.0.0.1 at a free port, on a thread."""
    handler = functools.partial(PageHandler, directory=folder)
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


BUILDS = ['plain', 'simd']
PRESENTERS = ['2d', 'webgl']


class TestModeTest(PageTest):
    def assert_canvas_equals(self, expected, frame):
        page = self.canvas_pixels()
        if page.tobytes() != expected.tobytes():
            differing = [(i % WIDTH, i // WIDTH) for i, (a, b) in enumerate(zip(page.getdata(), expected.getdata()))
                         if a != b]
            self.fail(f'frame {frame}: {len(differing)} pixels differ, first at {differing[:1]}')

    def test_stepped_frame_equals_capture(self):
        expected = capture_frames(120, 120)[120]
        for build, presenter in itertools.product(BUILDS, PRESENTERS):
            with self.subTest(build=build, presenter=presenter):
                self.page_open(f'?seed=1&frames=120&build={build}&presenter={presenter}')
                self.wait_state('stepped')
                self.assertEqual(self.driver.execute_script('return document.body.dataset.build'), build)
                self.assertEqual(self.driver.execute_script('return Module.canvas.dataset.presenter'), presenter)
                self.assertEqual(self.frames_presented(), 120)
                self.assertEqual(self.driver.title, 'Dod')
                self.assert_canvas_equals(expected, 120)
        self.driver.save_screenshot(ARGS.screenshot)

    def test_presenter_follows_what_the_browser_draws_with(self):
        # WebGL where a graphics processor draws it, else the 2D context: on
        # this machine's software renderer, without WebGL, and where WebGL's
        # shaders do not link (a fresh canvas then, as WebGL holds the first).
        no_webgl = """{
const context = HTMLCanvasElement.prototype.getContext;
HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
  return type === 'webgl' ? null : context.call(this, type, ...rest);
};
}"""
        hardware = """{
const parameter = WebGLRenderingContext.prototype.getParameter;
WebGLRenderingContext.prototype.getParameter = function (name) {
  return name === 0x9246 ? 'Example Graphics 9000' : parameter.call(this, name);
};
}"""
        no_link = """WebGLRenderingContext.prototype.getProgramParameter = () => false;"""
        cases = [('software renderer', '', '2d'), ('no WebGL', no_webgl, '2d'), ('hardware', hardware, 'webgl'),
                 ('shaders fail', hardware + no_link, '2d')]
        expected = capture_frames(60, 60)[60]
        for name, stub, presenter in cases:
            with self.subTest(name):
                added = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': stub})
                try:
                    self.page_open('?seed=1&frames=60')
                    self.wait_state('stepped')
                    self.assertEqual(self.driver.execute_script('return Module.canvas.dataset.presenter'), presenter)
                    self.assertEqual(self.driver.execute_script(
                        "return document.querySelectorAll('canvas').length === 1 && "
                        "Module.canvas === document.getElementById('screen')"), True)
                    self.assertEqual(self.frames_presented(), 60)
                    self.assert_canvas_equals(expected, 60)
                finally:
                    self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument',
                                                {'identifier': added['identifier']})

    def test_frames_through_thirty_seconds_equal_capture(self):
        # Every second of the first 30 and frame 509, where a bob once landed a
        # pixel away because two C libraries rounded a sine differently.
        expected = capture_frames(1800, 60)
        expected[509] = capture_frames(509, 509)[509]
        for build, presenter in [('plain', '2d'), ('simd', '2d'), ('simd', 'webgl')]:
            with self.subTest(build=build, presenter=presenter):
                self.page_open(f'?seed=1&frames=1&build={build}&presenter={presenter}')
                self.wait_state('stepped')
                shown = 1
                for frame in sorted(expected):
                    self.driver.execute_script(f'Module._DodStep({frame - shown})')
                    shown = frame
                    self.assert_canvas_equals(expected[frame], frame)

    def test_bad_parameters_are_refused_with_a_message(self):
        # Not whole numbers, or out of range: a message names the parameter,
        # and the page opens as without it, ready to start.
        cases = [('frames=0', 'frames'), ('frames=36001', 'frames'), ('frames=1e3', 'frames'), ('seed=-1', 'seed'),
                 ('seed=4294967296', 'seed'), ('record=11', 'record'), ('build=fast', 'build'),
                 ('presenter=gpu', 'presenter')]
        for query, name in cases:
            with self.subTest(query=query):
                self.page_open('?' + query)
                self.wait_state('ready')
                notice = self.driver.find_element(By.ID, 'notice').text
                self.assertTrue(notice.startswith(name + ' must be'), notice)
                self.assertEqual(self.frames_presented(), 1)
        self.page_open('?frames=36000&seed=1')
        self.wait_for(lambda: self.driver.execute_script('return +(document.body.dataset.stepped || 0)') > 0,
                      'the first frames of 36000')
        self.assertEqual(self.driver.find_element(By.ID, 'notice').text, '')

    def test_long_test_mode_draws_in_chunks(self):
        # The page answers while it draws: the count moves on between two
        # looks, the bar with it, and the state stays "stepping" meanwhile.
        self.page_open('?seed=1&frames=36000')
        self.wait_state('stepping')
        stepped = lambda: self.driver.execute_script('return +(document.body.dataset.stepped || 0)')
        first = stepped()
        self.wait_for(lambda: stepped() > first + 60, 'more frames drawn')
        self.assertEqual(self.state(), 'stepping')
        self.assertLess(stepped(), 36000)
        self.assertTrue(self.driver.find_element(By.ID, 'bar').is_displayed())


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

    def test_full_screen_button_and_key_do_not_end_the_show(self):
        self.page_open('?seed=1')
        self.wait_state('ready')
        self.assertEqual(self.driver.find_element(By.ID, 'start-text').text, 'Click to start')
        self.assertIn('click again', self.driver.find_element(By.ID, 'end-hint').text)
        self.click('start')
        self.wait_for(lambda: self.frames_presented() >= 10, 'the show')
        in_full_screen = lambda: self.driver.execute_script('return !!document.fullscreenElement')
        self.click('fullscreen')
        self.wait_for(in_full_screen, 'full screen')
        ActionChains(self.driver).send_keys('f').perform()
        self.wait_for(lambda: not in_full_screen(), 'full screen left by F')
        shown = self.frames_presented()
        self.wait_for(lambda: self.frames_presented() >= shown + 10, 'the show going on')
        self.assertEqual(self.state(), 'running')
        ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
        self.wait_state('ended')

    def test_touch_screen_says_tap(self):
        self.driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 1})
        try:
            self.page_open('?seed=1')
            self.wait_state('ready')
            self.assertEqual(self.driver.find_element(By.ID, 'start-text').text, 'Tap to start')
        finally:
            self.driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': False})


class LoadingTest(PageTest):
    def test_loading_bar_fills_on_a_slow_link(self):
        # At 1 MB/s the program takes about half a second to arrive: the bar
        # is seen part filled before the page is ready.
        self.driver.execute_cdp_cmd('Network.enable', {})
        self.driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})
        self.driver.execute_cdp_cmd('Network.emulateNetworkConditions', {
            'offline': False, 'latency': 20, 'downloadThroughput': 1000000, 'uploadThroughput': 1000000})
        try:
            self.page_open('?seed=1')
            widths = set()
            deadline = time.monotonic() + WAIT_SECONDS
            while self.state() in ('loading', None) and time.monotonic() < deadline:
                widths.add(self.driver.execute_script(
                    "return document.querySelector('#bar div').style.width || '0%'"))
            self.wait_state('ready')
            self.assertTrue(any(width not in ('0%', '100%') for width in widths), widths)
        finally:
            self.driver.execute_cdp_cmd('Network.emulateNetworkConditions', {
                'offline': False, 'latency': 0, 'downloadThroughput': -1, 'uploadThroughput': -1})
            self.driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': False})


def render(seconds):
    """The first seconds of the tune from dod-xm render, as 16-bit stereo bytes."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'tune.wav')
        subprocess.run([os.path.join(ARGS.tools, 'dod-xm'), 'render', os.path.join(ARGS.source, 'assets', 'tune.xm'),
                        '-o', path, '--seconds', str(seconds)], check=True, stdout=subprocess.DEVNULL)
        with wave.open(path) as rendered:
            return rendered.readframes(rendered.getnframes())


# Makes every audio context run at RATE, whatever the page asks for, as a
# browser that keeps the device's own rate does.
FORCE_RATE = """
const Context = window.AudioContext;
window.AudioContext = class extends Context {
  constructor(options) { super(Object.assign({}, options, {sampleRate: RATE})); }
};
"""

# What the audio output played from the start of the music: base64 of its
# float32 samples (left/right), the timeline place of its first frame and
# of the music's first frame, and the context's rate.
OUTPUT_READ = """
const recorded = Module.dodAudio && Module.dodAudio.recorded;
if (!recorded) return null;
const bytes = new Uint8Array(recorded.samples.buffer);
let text = '';
for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
return {samples: btoa(text), first: recorded.first, origin: recorded.origin, rate: Module.dodAudio.context.sampleRate};
"""


class SoundTest(PageTest):
    def recorded_frames(self):
        return self.driver.execute_script('return Module._DodRecordedFrames()')

    def context_state(self):
        return self.driver.execute_script('return Module.dodAudio ? Module.dodAudio.context.state : null')

    def test_first_seconds_taken_equal_render(self):
        # Four seconds: the ring rendered at the start, and two seconds of
        # blocks rendered again as the device left them; asking all the
        # while where the music is changes nothing.
        seconds = 4
        expected = render(seconds)
        self.assertEqual(len(expected), 4 * seconds * MIX_RATE)
        self.page_open(f'?seed=1&record={seconds}')
        self.wait_state('ready')
        self.click('start')
        self.driver.execute_script('window.dodAsking = setInterval(() => Module._DodRowHeard(), 1)')
        self.wait_for(lambda: self.recorded_frames() >= seconds * MIX_RATE, f'{seconds} s of sound taken')
        self.driver.execute_script('clearInterval(window.dodAsking)')
        self.assertEqual(self.context_state(), 'running')
        taken = base64.b64decode(self.driver.execute_script(RECORDING_READ))
        if taken != expected:
            first = next(i for i in range(len(expected)) if taken[i] != expected[i]) // 4
            self.fail(f'the sound taken differs from the render from frame {first} on')

        ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
        self.wait_state('ended')
        self.wait_for(lambda: self.context_state() == 'suspended', 'the music stopped')

    def test_output_plays_the_render_at_the_context_rate(self):
        # At 44100 Hz the output is the render itself; at 48000 Hz it is the
        # render resampled (linear between neighbouring frames), so pitch and
        # speed are the render's: played 8.8 % fast the samples part at once.
        seconds = 2
        expected = array.array('h', render(seconds + 1))
        for rate in [44100, 48000]:
            with self.subTest(rate=rate):
                forced = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                                     {'source': FORCE_RATE.replace('RATE', str(rate))})
                try:
                    self.page_open(f'?seed=1&record={seconds}')
                    self.wait_state('ready')
                    self.click('start')
                    self.wait_for(lambda: self.driver.execute_script(OUTPUT_READ) is not None, 'the output recorded')
                    output = self.driver.execute_script(OUTPUT_READ)
                finally:
                    self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument',
                                                {'identifier': forced['identifier']})
                self.assertEqual(output['rate'], rate)
                samples = array.array('f', base64.b64decode(output['samples']))
                self.assertEqual(len(samples) // 2, -(-seconds * MIX_RATE * rate // MIX_RATE))
                step = MIX_RATE / rate
                worst = (0.0, 0)
                for k in range(len(samples) // 2):
                    place = output['first'] + k * step - output['origin']
                    frame = int(place)
                    fraction = place - frame
                    for channel in range(2):
                        a = expected[2 * frame + channel] / 32768
                        b = expected[2 * frame + 2 + channel] / 32768
                        error = abs(samples[2 * k + channel] - (a + (b - a) * fraction))
                        worst = max(worst, (error, k))
                limit = 0 if rate == MIX_RATE else 1e-6
                self.assertLessEqual(worst[0], limit, f'output frame {worst[1]} differs by {worst[0]}')
                ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
                self.wait_state('ended')


    def test_without_a_worklet_sound_goes_on_through_buffer_sources(self):
        # A page served without a secure context has no audio worklet.
        no_worklet = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {
            'source': "Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', {get: () => undefined});"})
        try:
            self.page_open('?seed=1&record=2')
            self.wait_state('ready')
            self.click('start')
            self.wait_for(lambda: self.recorded_frames() >= 2 * MIX_RATE, '2 s of sound taken')
            self.assertGreater(self.driver.execute_script('return Module.dodAudio.sources.size'), 0)
            self.assertGreater(self.driver.execute_script('return Module._DodAudioHeard()'), 0)
            ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
            self.wait_state('ended')
            self.assertEqual(self.driver.execute_script('return Module.dodAudio.sources.size'), 0)
        finally:
            self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument',
                                        {'identifier': no_worklet['identifier']})


class HiddenPageTest(PageTest):
    def window_state_set(self, state):
        window = self.driver.execute_cdp_cmd('Browser.getWindowForTarget', {})
        self.driver.execute_cdp_cmd('Browser.setWindowBounds',
                                    {'windowId': window['windowId'], 'bounds': {'windowState': state}})

    def audio(self):
        return self.driver.execute_script(
            'return {heard: Module._DodAudioHeard(), starved: Module.dodAudio.starved, '
            'frames: Module._DodShowFrames(), hidden: document.hidden}')

    def test_music_goes_on_hidden_and_picture_is_in_step_on_return(self):
        # A minimised window hides the page: no display refreshes, timers
        # throttled. The device's count of frames heard keeps up with the time
        # hidden, the output never runs dry, and the frames drawn follow.
        self.page_open('?seed=1')
        self.wait_state('ready')
        self.click('start')
        self.wait_for(lambda: self.audio()['heard'] > MIX_RATE, 'a second of music')
        self.window_state_set('minimized')
        try:
            self.wait_for(lambda: self.audio()['hidden'], 'the page hidden')
            before, presented = self.audio(), self.frames_presented()
            time.sleep(HIDDEN_SECONDS)
            after = self.audio()
            self.assertLessEqual(self.frames_presented() - presented, 1)  # really hidden: nothing presented
        finally:
            self.window_state_set('normal')
        self.assertGreaterEqual(after['heard'] - before['heard'], (HIDDEN_SECONDS - 1) * MIX_RATE)
        self.assertEqual(after['starved'], 0)
        self.assertAlmostEqual(after['frames'], after['heard'] * 60 / MIX_RATE, delta=15)
        self.wait_for(lambda: not self.audio()['hidden'], 'the page shown again')
        shown = self.frames_presented()
        self.wait_for(lambda: self.frames_presented() >= shown + 10, 'frames shown again')
        now = self.audio()
        self.assertAlmostEqual(now['frames'], now['heard'] * 60 / MIX_RATE, delta=15)
        self.assertEqual(now['starved'], 0)
        ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
        self.wait_state('ended')


    def test_asking_where_the_music_is_takes_no_stale_frames(self):
        # Hidden, with the device's wakes only asking where the music is (no
        # pump renders): the device takes at most the ring rendered at the
        # start, every frame of it fresh, and then waits for the player.
        self.page_open('?seed=1&record=4')
        self.wait_state('ready')
        self.driver.execute_script('Module.onAudioWake = () => Module._DodRowHeard()')
        self.click('start')
        self.window_state_set('minimized')
        try:
            self.wait_for(lambda: self.audio()['hidden'], 'the page hidden')
            taken_frames = lambda: self.driver.execute_script('return Module._DodRecordedFrames()')
            self.wait_for(lambda: self.audio()['starved'] > 0 or taken_frames() > RING_FRAMES,
                          'the output run dry')
            taken = base64.b64decode(self.driver.execute_script(RECORDING_READ))
        finally:
            self.driver.execute_script('Module.onAudioWake = () => Module._DodWake()')
            self.window_state_set('normal')
        self.assertLessEqual(len(taken), 4 * RING_FRAMES)  # 4 bytes a frame
        self.assertEqual(taken, render(4)[:len(taken)])
        ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
        self.wait_state('ended')

    def test_picture_follows_the_music_after_a_stall(self):
        # The page's thread busy for 3 s, longer than the sound's lead: the
        # output runs dry, the music takes up again from the clock, and the
        # picture follows it instead of going on from where it stopped.
        self.page_open('?seed=1')
        self.wait_state('ready')
        self.click('start')
        self.wait_for(lambda: self.audio()['heard'] > MIX_RATE, 'a second of music')
        before = self.audio()
        self.driver.execute_script('const until = performance.now() + 3000; while (performance.now() < until) {}')
        in_step = lambda audio: abs(audio['frames'] - audio['heard'] * 60 / MIX_RATE) <= 15
        self.wait_for(lambda: in_step(self.audio()), 'the picture in step with the music')
        after = self.audio()
        self.assertGreater(after['starved'], 0)
        self.assertGreater(after['heard'] - before['heard'], 3 * MIX_RATE)
        ActionChains(self.driver).click(self.driver.find_element(By.ID, 'screen')).perform()
        self.wait_state('ended')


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


# ---- The module player page (player.html) ----------------------------------------

def xm_library():
    """The desktop build's player library through the Python binding, with
    the seek the binding does not declare."""
    import ctypes
    os.environ['DODXM_LIBRARY'] = os.path.join(ARGS.tools, 'player', 'lib', 'libdod_xm.so.1')
    sys.path.insert(0, os.path.join(ARGS.source, 'bindings', 'python'))
    import dodxm
    lib = dodxm.library()
    lib.XmRendererSeekTime.restype, lib.XmRendererSeekTime.argtypes = ctypes.c_int32, [ctypes.c_void_p,
                                                                                         ctypes.c_double]
    return dodxm, lib


def render_from(data, rate, seconds, frames, muted=()):
    """frames frames of the module data at rate from seconds on, the channels
    muted silent from the start, as 16-bit stereo values."""
    dodxm, lib = xm_library()
    with dodxm.Song(data) as song, song.renderer(rate=rate) as renderer:
        for channel in muted:
            renderer.mute(channel)
        if lib.XmRendererSeekTime(renderer._live(), float(seconds)) != 0:
            raise AssertionError(f'the library cannot seek to {seconds} s')
        return array.array('h', renderer.render(frames))


def load_reason(data):
    """Why the library refuses to load data."""
    dodxm, _ = xm_library()
    try:
        dodxm.Song(data).close()
    except dodxm.LoadError as error:
        return str(error)
    raise AssertionError('the module loads')


# Drops the bytes (base64) as a file of that name on the page, as a user's
# drag and drop does.
DROP = """
const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], arguments[1]));
document.getElementById('drop').dispatchEvent(
    new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
"""

# What the worklet recorded (player.record), as for OUTPUT_READ.
PLAYER_OUTPUT_READ = """
const recorded = window.player.audio.recorded;
if (!recorded) return null;
const bytes = new Uint8Array(recorded.samples.buffer);
let text = '';
for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
return {samples: btoa(text), first: recorded.first, origin: recorded.origin,
        rate: window.player.audio.context.sampleRate};
"""


def two_song_module():
    """A silent module of two channels holding two songs: order 0 (pattern 0,
    one row that jumps back to order 0: 0.12 s) and order 1 (pattern 1, 64
    empty rows, then back to the restart position: 7.68 s)."""
    def pattern(rows, data):
        return (9).to_bytes(4, 'little') + bytes([0]) + rows.to_bytes(2, 'little') + len(data).to_bytes(2, 'little') + data

    header = b'Extended Module: ' + b'Two songs'.ljust(20, b' ') + b'\x1a' + b'test'.ljust(20, b' ')
    header += (0x0104).to_bytes(2, 'little') + (276).to_bytes(4, 'little')
    for value in [2, 0, 2, 2, 0, 0, 6, 125]:  # orders, restart, channels, patterns, instruments, flags, speed, bpm
        header += value.to_bytes(2, 'little')
    header += bytes([0, 1]).ljust(256, b'\0')
    jump = bytes([0x98, 0x0B, 0x00, 0x80])  # channel 1: effect B00; channel 2: empty
    return header + pattern(1, jump) + pattern(64, bytes([0x80, 0x80]) * 64)


class PlayerPageTest(PageTest):
    RATE = 48000  # the context's rate forced: not the player's default, so it renders at the context's

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ARGS.source, 'assets', 'tune.xm'), 'rb') as tune:
            cls.tune = tune.read()
        PageHandler.FIXTURES['tune.xm'] = cls.tune
        PageHandler.FIXTURES['bad.xm'] = b'Extended Module: ' + bytes(40)

    def setUp(self):
        super().setUp()
        self.forced = self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                                  {'source': FORCE_RATE.replace('RATE', str(self.RATE))})

    def tearDown(self):
        self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument', {'identifier': self.forced['identifier']})
        super().tearDown()

    def player_open(self, query=''):
        port = Browser.server.server_address[1]
        self.driver.get(f'http://127.0.0.1:{port}/player.html{query}')
        self.wait_state('ready')

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def drop(self, data, name):
        self.js(DROP, base64.b64encode(data).decode('ascii'), name)

    def song_state(self):
        return self.js('return document.body.dataset.song')

    def elapsed(self):
        return float(self.js('return document.body.dataset.elapsed || 0'))

    def playing_wait(self):
        """Plays (a real click: sound starts only after a gesture) until the music is heard."""
        self.wait_for(lambda: self.song_state() == 'loaded', 'the module loaded')
        if self.js('return document.body.dataset.playing') != 'yes':
            self.click('play')
        self.wait_for(lambda: self.elapsed() > 0.2, 'the music heard')

    def recorded_after_seek(self, seconds, frames):
        """Seeks by the seek bar (dragged to seconds and let go) and records
        the next frames the output plays; the samples as 16-bit values."""
        self.js("""
            const seek = document.getElementById('seek');
            seek.value = String(arguments[0]);
            seek.dispatchEvent(new Event('input'));
            seek.dispatchEvent(new Event('change'));
            window.player.record(arguments[1]);
        """, seconds, frames)
        self.wait_for(lambda: self.js('return !!window.player.audio.recorded'), 'the output recorded')
        output = self.js(PLAYER_OUTPUT_READ)
        self.assertEqual(output['rate'], self.RATE)
        self.assertEqual(output['first'], output['origin'])  # from the first frame of the seek on
        samples = array.array('f', base64.b64decode(output['samples']))
        return array.array('h', (round(value * 32768) for value in samples))

    def assert_samples_equal(self, page, expected):
        self.assertEqual(len(page), len(expected))
        if page != expected:
            first = next(i for i in range(len(page)) if page[i] != expected[i]) // 2
            self.fail(f'the page plays other samples from frame {first} on')

    def test_url_loads_and_shows_the_module(self):
        self.player_open('?url=fixtures/tune.xm')
        self.wait_for(lambda: self.song_state() == 'loaded', 'the module loaded')
        dodxm, lib = xm_library()
        with dodxm.Song(self.tune) as song:
            info = song.info
        self.assertEqual(self.text('title'), info.name)
        self.assertEqual(self.text('tracker'), info.tracker_name)
        self.assertTrue(self.text('layout').startswith(f'{info.channel_count} channels, '), self.text('layout'))
        self.assertEqual(self.text('duration'), '3:46')  # one pass: 226.7 s
        instruments = self.driver.find_elements(By.CSS_SELECTOR, '#instruments > li')
        self.assertEqual(len(instruments), info.instrument_count)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '#pattern .mute')), info.channel_count)
        self.playing_wait()
        self.assertTrue(self.text('time').endswith(' / 3:46'), self.text('time'))
        # The pattern view scrolls with the music: rows heard come and go.
        rows = set()
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            rows.add(self.js("return document.querySelector('#pattern tr.now td.row').textContent"))
            time.sleep(0.05)
        self.assertGreater(len(rows), 5, rows)

    def test_refuses_another_sites_file_and_a_missing_one(self):
        port = Browser.server.server_address[1]
        cases = [(f'http://localhost:{port}/fixtures/tune.xm', 'Only files of this site load through url='),
                 ('javascript:alert(1)', 'Only files of this site load through url='),
                 ('fixtures/none.xm', '"none.xm" could not be fetched: 404')]
        for url, message in cases:
            with self.subTest(url=url):
                self.player_open('?url=' + urllib.parse.quote(url, safe=''))
                self.wait_for(lambda: self.song_state() == 'failed', 'the address refused')
                self.assertTrue(self.text('message').startswith(message), self.text('message'))
        self.driver.get_log('browser')  # the 404 is the browser's own console error

    def test_drop_seek_plays_the_render_from_one_minute(self):
        frames = self.RATE // 2
        expected = render_from(self.tune, self.RATE, 60, frames)
        for build in BUILDS:
            with self.subTest(build=build):
                self.player_open(f'?build={build}')
                self.assertEqual(self.js('return document.body.dataset.build'), build)
                self.drop(self.tune, 'tune.xm')
                self.wait_for(lambda: self.song_state() == 'loaded', 'the dropped module loaded')
                self.assertEqual(self.text('title'), 'Dod: Night Helix')
                self.playing_wait()
                self.assert_samples_equal(self.recorded_after_seek(60, frames), expected)
                self.wait_for(lambda: 60.2 < self.elapsed() < 62, 'the time shown from 1:00 on')
                self.assertTrue(self.text('time').startswith('1:0'), self.text('time'))

    def test_seek_bar_dragged_plays_from_where_it_is_let_go(self):
        self.player_open('?url=fixtures/tune.xm')
        self.playing_wait()
        bar = self.driver.find_element(By.ID, 'seek')
        width = bar.size['width']
        # From the handle (near the left end) to two thirds of the bar, held
        # there a while: the music goes on from where it was meanwhile.
        actions = ActionChains(self.driver).move_to_element_with_offset(bar, -width // 2 + 6, 0).click_and_hold()
        actions.move_by_offset(width // 3, 0).move_by_offset(width // 3 - 6, 0).perform()
        time.sleep(0.3)
        self.assertLess(self.elapsed(), 10)
        ActionChains(self.driver).release().perform()
        dropped = float(self.js("return document.getElementById('seek').value"))
        self.assertAlmostEqual(dropped, 226.7 * 2 / 3, delta=15)
        self.wait_for(lambda: dropped < self.elapsed() < dropped + 2, f'the music from {dropped:.1f} s')

    def test_muted_channel_is_silent(self):
        self.player_open('?url=fixtures/tune.xm')
        self.playing_wait()
        self.driver.find_element(By.CSS_SELECTOR, '#pattern .mute[data-channel="0"]').click()
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, '#pattern .mute[data-channel="0"]')
                         .get_attribute('aria-pressed'), 'true')
        frames = self.RATE // 2
        page = self.recorded_after_seek(60, frames)
        self.assert_samples_equal(page, render_from(self.tune, self.RATE, 60, frames, muted=[0]))
        self.assertNotEqual(page, render_from(self.tune, self.RATE, 60, frames))
        levels = self.js('return Array.from(window.player.play.shown.levels)')
        self.assertEqual(levels[0:2], [0, 0])
        self.assertGreater(max(levels[2:]), 0)

    def test_refuses_a_corrupt_file_with_the_reason_and_plays_on(self):
        header = bytearray(self.tune[:336])
        version = bytearray(self.tune)
        version[58:60] = (0x0101).to_bytes(2, 'little')
        channels = bytearray(self.tune)
        channels[68:70] = (40).to_bytes(2, 'little')
        cases = [('garbage.xm', b'not a module at all'), ('empty.xm', b''), ('header.xm', bytes(header[:60])),
                 ('old.xm', bytes(version)), ('wide.xm', bytes(channels))]
        self.player_open('?url=fixtures/bad.xm')
        self.wait_for(lambda: self.song_state() == 'failed', 'a refused first file')
        self.assertEqual(self.text('message'), f'"bad.xm" could not be loaded: {load_reason(PageHandler.FIXTURES["bad.xm"])}.')
        self.drop(self.tune, 'tune.xm')
        self.wait_for(lambda: self.song_state() == 'loaded', 'the module loaded after the refused one')
        self.playing_wait()
        for name, data in cases:
            with self.subTest(name=name):
                self.drop(data, name)
                expected = f'"{name}" could not be loaded: {load_reason(data)}.'
                self.wait_for(lambda: self.text('message') == expected, f'the message {expected}')
                # The song before plays on.
                self.assertEqual(self.song_state(), 'loaded')
                self.assertEqual(self.text('title'), 'Dod: Night Helix')
                before = self.elapsed()
                self.wait_for(lambda: self.elapsed() > before + 0.2, 'the music going on')

    def test_module_names_reach_the_page_as_text(self):
        # A module whose name and instrument names are markup: shown as
        # they are, nothing of it run or made into elements.
        data = bytearray(self.tune)
        data[17:37] = b'<img src=x onerror=1'
        self.player_open()
        self.drop(bytes(data), 'markup.xm')
        self.wait_for(lambda: self.song_state() == 'loaded', 'the module loaded')
        self.assertEqual(self.text('title'), '<img src=x onerror=1')
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#song img'), [])

    def test_without_loop_the_song_ends_and_play_starts_it_again(self):
        self.player_open('?url=fixtures/tune.xm')
        self.playing_wait()
        self.click('loop')
        self.assertFalse(self.js("return document.getElementById('loop').checked"))
        self.js('window.player.seekSeconds(225.5)')
        self.wait_for(lambda: self.js('return document.body.dataset.playing') == 'no', 'the end of the song')
        self.assertAlmostEqual(self.elapsed(), 226.72, delta=0.05)
        self.click('play')
        self.wait_for(lambda: 0.2 < self.elapsed() < 5, 'the song from its start')

    def test_song_choice_plays_the_second_song(self):
        data = two_song_module()
        _, lib = xm_library()
        self.player_open()
        self.drop(data, 'two.xm')
        self.playing_wait()
        options = [option.text for option in self.driver.find_elements(By.CSS_SELECTOR, '#subsong option')]
        self.assertEqual(options, ['1 (0:00)', '2 (0:07)'])
        self.assertEqual(self.js('return window.player.play.shown.pattern'), 0)
        self.js("const select = document.getElementById('subsong'); select.value = '1';"
                "select.dispatchEvent(new Event('change'));")
        self.wait_for(lambda: self.text('duration') == '0:07', 'the second song chosen')
        self.wait_for(lambda: self.elapsed() > 0.5, 'the second song heard')
        self.assertEqual(self.js('return window.player.play.shown.pattern'), 1)
        self.assertTrue(self.text('time').endswith(' / 0:07'), self.text('time'))

    def test_music_goes_on_in_a_hidden_tab(self):
        # Minimised: no display refreshes, timers throttled; the worklet's
        # wakes keep the blocks coming, the output never runs dry.
        hidden_seconds = 6
        self.player_open('?url=fixtures/tune.xm')
        self.playing_wait()
        heard = lambda: self.js('return window.player.songFrameHeard() / window.player.audio.rate')
        window = self.driver.execute_cdp_cmd('Browser.getWindowForTarget', {})
        bounds = lambda state: self.driver.execute_cdp_cmd(
            'Browser.setWindowBounds', {'windowId': window['windowId'], 'bounds': {'windowState': state}})
        bounds('minimized')
        try:
            self.wait_for(lambda: self.js('return document.hidden'), 'the page hidden')
            before = heard()
            time.sleep(hidden_seconds)
            after, starved = heard(), self.js('return window.player.audio.starved')
        finally:
            bounds('normal')
        self.assertGreater(after - before, hidden_seconds - 1)
        self.assertEqual(starved, 0)

    def test_keys_listed_on_the_page_work(self):
        self.player_open('?url=fixtures/tune.xm')
        self.playing_wait()
        body = self.driver.find_element(By.TAG_NAME, 'body')
        state = lambda: self.js("""return {
            muted: window.player.play.muted.slice(), soloed: window.player.play.soloed.slice(),
            loop: document.getElementById('loop').checked, volume: +document.getElementById('volume').value}""")
        # (keys, what the page then holds)
        cases = [('1', {'muted': [True, False, False, False]}),
                 (Keys.SHIFT + '3' + Keys.SHIFT, {'soloed': [False, False, True, False]}),
                 ('u', {'muted': [False] * 4, 'soloed': [False] * 4}),
                 ('l', {'loop': False}), ('L', {'loop': True}),
                 (Keys.ARROW_DOWN, {'volume': 75}), (Keys.ARROW_UP + Keys.ARROW_UP, {'volume': 85})]
        for keys, expected in cases:
            with self.subTest(keys=repr(keys)):
                body.send_keys(keys)
                now = state()
                self.assertEqual({name: now[name] for name in expected}, expected)
        for keys, at in [(Keys.SHIFT + Keys.ARROW_RIGHT + Keys.SHIFT, 30), (Keys.ARROW_RIGHT, 35),
                         (Keys.ARROW_LEFT, 30), (Keys.HOME, 0)]:
            with self.subTest(keys=repr(keys)):
                body.send_keys(keys)
                self.wait_for(lambda: at <= self.elapsed() < at + 3, f'the music at {at} s')

    def test_space_pauses_and_resumes(self):
        self.player_open('?url=fixtures/tune.xm')
        self.playing_wait()
        body = self.driver.find_element(By.TAG_NAME, 'body')
        body.send_keys(' ')
        self.wait_for(lambda: self.js('return document.body.dataset.playing') == 'no', 'paused')
        paused = self.elapsed()
        time.sleep(0.4)
        self.assertAlmostEqual(self.elapsed(), paused, delta=0.05)
        body.send_keys(' ')
        self.wait_for(lambda: self.elapsed() > paused + 0.3, 'playing again')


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
