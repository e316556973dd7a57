# Writes the expected bytes of the saved-record golden files with Python's json module, an
# independent writer with the same layout (two-space indent, ": " separators, no final newline).
import json, os
here = os.path.dirname(os.path.abspath(__file__))
config = {"uo_dir": "/Users/ayşe/Ultima Online", "account": "Ali \"the\" \\ \x01",
          "base_url": None, "channel": "", "shard_host": None, "dil": None}
state = {"manifest_generated": "2026-12-01T10:00:00Z", "cuo_version": "", "cuo_sha": "a" * 64,
         "files": {"a.mul": "aa", "b.mul": "bb", "sub/ç.uop": "cc"}, "base_from": "",
         "patch_mode": "", "fp_cache": {"/uo/\tx": [0, 0, ""], "/uo/art.mul": [123, -5, "ff"]}}
for name, obj in (("config.json", config), ("state.json", state)):
    with open(os.path.join(here, name), "w", encoding="utf-8") as f:
        f.write(json.dumps(obj, indent=2, ensure_ascii=False))
