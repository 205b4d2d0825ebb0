"""The device's checks of command envelopes, without the network."""

import json
import unittest

import device_commands


def text(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def request(seq, body):
    return text({"params": body, "seq": seq, "type": "request"})


class CommandCheckerTest(unittest.TestCase):
    def verdicts(self, lines):
        checker = device_commands.CommandChecker()
        return [checker.check(line.encode("utf-8") if isinstance(line, str) else line)[1] for line in lines]

    def test_accepted_envelopes(self):
        lines = [
            request(0, {"method": "do", "stop": ["null"]}),
            request(1, {"method": "do", "play": None}),
            request(2, {"method": "do", "play": {"scale": "1/2", "start_time": "3600", "type": 5}}),
            request(3, {"method": "do", "change_resolutions": {"channels": [1, 2], "resolutions": ["QVGA", "HD"]}}),
            request(4, {"method": "do", "wexa_multitrans_connect": {"session_id": "s\u6444", "user_type": "player"}}),
            request(5, {"extra_data": {"share_info": {"id": 1}}, "method": "get", "preview": {"channels": [1]}}),
            text({"params": {"event_type": "stream_sequence"}, "type": "notification"}),
            text({"params": {"event_type": "stream_finish", "reason": "cancel_trustee"}, "type": "notification"}),
        ]
        self.assertEqual(self.verdicts(lines), [None] * len(lines))

    def test_answers_carry_the_seq(self):
        checker = device_commands.CommandChecker()
        answer, problem = checker.check(request(0, {"method": "do", "stop": ["null"]}).encode())
        self.assertIsNone(problem)
        self.assertEqual(answer, {"params": {"error_code": 0}, "seq": 0, "type": "response"})

    def test_refused_envelopes(self):
        cases = {
            "blanks": '{"params": {"method":"do","stop":["null"]},"seq":0,"type":"request"}',
            "order": '{"type":"request","seq":0,"params":{"method":"do","stop":["null"]}}',
            "first seq": request(1, {"method": "do", "stop": ["null"]}),
            "not utf-8": b'{"params":{"method":"do","wexa_multitrans_connect":{"session_id":"\xff","user_type":"player"}},"seq":0,"type":"request"}',
            "two keys": request(0, {"method": "do", "stop": ["null"], "play": None}),
            "negative channel": request(0, {"method": "do", "remove_channels": [-1]}),
            "lengths": request(0, {"method": "do", "change_resolutions": {"channels": [1], "resolutions": []}}),
            "empty share": request(0, {"extra_data": {"share_info": {}}, "method": "get", "photo": {}}),
            "status notification": text({"params": {"event_type": "stream_status"}, "type": "notification"}),
            "zero sequence": text({"params": {"event_type": "stream_sequence", "sequence": 0}, "type": "notification"}),
        }
        for name, line in cases.items():
            with self.subTest(name):
                self.assertIsNotNone(self.verdicts([line])[0])

    def test_seq_must_rise_by_one(self):
        stop = {"method": "do", "stop": ["null"]}
        verdicts = self.verdicts([request(0, stop), request(1, stop), request(3, stop), request(2, stop)])
        self.assertEqual([v is None for v in verdicts], [True, True, False, True])


if __name__ == "__main__":
    unittest.main()
