"""Prints the Python type of every value of a written destination dictionary, as JSON."""
import json
import plistlib
import sys

d = plistlib.load(open(sys.argv[1], 'rb'))
types = {k: type(v).__name__ for k, v in d.items()}
types['DestinationTokensV3[]'] = [type(e).__name__ for e in d.get('DestinationTokensV3', [])]
types['DestinationTokensV2[]'] = [type(e).__name__ for e in d.get('DestinationTokensV2', [])]
types['DestinationPresetUniqueIDs[]'] = [type(e).__name__ for e in d.get('DestinationPresetUniqueIDs', [])]
print(json.dumps({'types': types, 'tokensV3': d.get('DestinationTokensV3'), 'tokensV2': d.get('DestinationTokensV2')}))
