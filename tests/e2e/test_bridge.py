"""The page bridge in the real window: calls, rejections and events."""

import unittest

import harness
from harness import AppTestCase, Rejected


class BridgeTest(AppTestCase):
    def test_list_library_on_a_fresh_data_folder_is_empty_and_creates_nothing(self):
        self.assertEqual(self.app.call('list_library'), [])
        self.assertFalse(self.app.data_folder.exists())

    def test_rejections_are_plain_texts(self):
        cases = [
            ('no_such_command', {}, 'Command no_such_command not found'),
            ('delete_map', {}, 'invalid args `id` for command `delete_map`: '
                               'command delete_map missing required key id'),
            ('delete_map', {'id': 7}, 'invalid args `id` for command `delete_map`: '
                                      'invalid type: integer `7`, expected a string'),
            ('set_window_title', {'map_name': 5}, 'invalid args `map_name` for command `set_window_title`: '
                                                  'expected a string or null'),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                with self.assertRaises(Rejected) as caught:
                    self.app.call(name, args)
                self.assertEqual(caught.exception.value, text)
        self.assertFalse(self.app.data_folder.exists())

    def test_rejection_reaches_the_page_as_a_string_not_an_error(self):
        kind = self.app.run_async_js(
            'try { await __SHELL__.call("nope"); return "fulfilled"; }'
            ' catch (e) { return typeof e; }')
        self.assertEqual(kind, 'string')

    def test_events_from_a_worker_thread_arrive_in_order(self):
        self.app.listen('test-sequence')
        count = 500
        self.assertEqual(self.app.call('test_emit_sequence', {'count': count}), count)
        got = self.app.wait_for_events('test-sequence', count)
        self.assertEqual([e['n'] for e in got], list(range(count)))



class ConvertCommandTest(AppTestCase):
    def test_a_failed_conversion_rejects_with_a_text_and_adds_nothing(self):
        with self.assertRaises(Rejected) as caught:
            self.app.call('convert_pdf', {'path': '/nonexistent/карта.pdf'})
        self.assertIsInstance(caught.exception.value, str)
        self.assertTrue(caught.exception.value)
        self.assertEqual(self.app.call('list_library'), [])


class UpdatePathTest(unittest.TestCase):
    def test_download_events_reach_the_callback_in_order_before_the_outcome(self):
        with harness.App(env={'PLEXORA_TEST_UPDATE': 'offer'}) as app:
            got = app.run_async_js(
                'const update = await __SHELL__.checkForUpdate();'
                'const seen = [];'
                'const outcome = await update.downloadAndInstall(e => seen.push(e));'
                'seen.push({outcome});'
                'return {version: update.version, available: update.available, seen};')
        self.assertEqual(got['version'], '9.9.9')
        self.assertTrue(got['available'])
        self.assertEqual(got['seen'], [
            {'event': 'Started', 'data': {'contentLength': 300}},
            *[{'event': 'Progress', 'data': {'chunkLength': 100}}] * 3,
            {'event': 'Finished'},
            {'outcome': None},
        ])


if __name__ == '__main__':
    harness.main()
