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
the page responsive; the page logs no console error. Skips, saying why, only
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
