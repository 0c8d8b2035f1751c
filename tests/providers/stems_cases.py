"""Stems descriptions written by Python's json module, with what the providers' reader must make
of them. For each case NAME, writes NAME.json (the text) and NAME.expect (one field per line:
isStems, the 4 names and 4 colours as hexadecimal UTF-8 bytes ('-' for none), compressorEnabled,
the 8 compressor numbers, limiterEnabled, the 3 limiter numbers, as float32 values printed with
repr). Prints the case names, one per line. Usage: stems_cases.py FOLDER"""
import json
import os
import sys

import numpy as np

START = {'threshold': 0.0, 'input_gain': 0.0, 'output_gain': 0.0, 'dry_wet': 0.0, 'ratio': 1.5,
         'attack': 0.003, 'release': 0.3, 'hp_cutoff': 1.0}
COMPRESSOR_KEYS = ['threshold', 'input_gain', 'output_gain', 'dry_wet', 'ratio', 'attack', 'release', 'hp_cutoff']
LIMITER_START = {'release': 0.05, 'threshold': 0.0, 'ceiling': 0.0}
LIMITER_KEYS = ['release', 'threshold', 'ceiling']


def at_key(obj, key):
    """The first member whose key equals key with ASCII letters folded (as the library looks)."""
    if not isinstance(obj, dict):
        return None
    for k, v in obj.items():
        if k.lower() == key.lower():
            return v
    return None


def number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def expect(doc):
    out = {'isStems': 0, 'names': [None] * 4, 'colors': [None] * 4, 'compressor': 0,
           'c': dict(START), 'limiter': 0, 'l': dict(LIMITER_START)}
    stems = at_key(doc, 'stems')
    if not isinstance(stems, list) or len(stems) < 4:
        return out
    out['isStems'] = 1
    for i in range(4):
        name, color = at_key(stems[i], 'name'), at_key(stems[i], 'color')
        if isinstance(name, str):
            out['names'][i] = name.encode('utf-8')[:127]
        if isinstance(color, str):
            out['colors'][i] = color.encode('utf-8')[:31]
    dsp = at_key(doc, 'mastering_dsp')
    comp, lim = at_key(dsp, 'compressor'), at_key(dsp, 'limiter')
    if at_key(comp, 'enabled') is True:
        out['compressor'] = 1
        for k in COMPRESSOR_KEYS:
            if number(at_key(comp, k)):
                out['c'][k] = at_key(comp, k)
    if at_key(lim, 'enabled') is True:
        out['limiter'] = 1
        for k in LIMITER_KEYS:
            if number(at_key(lim, k)):
                out['l'][k] = at_key(lim, k)
    return out


def stem(name, color):
    return {'name': name, 'color': color}


FOUR = [stem('Drums', '#FF0000'), stem('Bass', '#00FF00'), stem('Synths', '#0000FF'), stem('Vocals', '#FFFF00')]
DSP = {'compressor': {'enabled': True, 'threshold': -12.5, 'input_gain': 1, 'output_gain': -0.75, 'dry_wet': 0.8,
                      'ratio': 4, 'attack': 0.0015, 'release': 0.25, 'hp_cutoff': 120},
       'limiter': {'enabled': True, 'release': 0.1, 'threshold': -3, 'ceiling': -0.3}}

CASES = {
    'four_stems_full_mastering': ({'version': 1, 'stems': FOUR, 'mastering_dsp': DSP}, {}),
    'compact_separators': ({'stems': FOUR, 'mastering_dsp': DSP}, {'separators': (',', ':')}),
    'indented': ({'stems': FOUR, 'mastering_dsp': DSP}, {'indent': 4}),
    'five_stems_first_four_used': ({'stems': FOUR + [stem('Extra', '#FFFFFF')]}, {}),
    'three_stems_plain': ({'stems': FOUR[:3], 'mastering_dsp': DSP}, {}),
    'no_stems_key': ({'mastering_dsp': DSP}, {}),
    'stems_not_an_array': ({'stems': {'a': 1, 'b': 2, 'c': 3, 'd': 4}}, {}),
    'keys_in_other_case': ({'STEMS': [{'Name': 'A', 'COLOR': '#1'}] * 4,
                            'Mastering_DSP': {'Compressor': {'ENABLED': True, 'Ratio': 8}}}, {}),
    'long_name_and_colour': ({'stems': [stem('n' * 200, 'c' * 40)] + FOUR[1:]}, {}),
    'non_ascii_escaped': ({'stems': [stem('Batería ü €', '#C0FFEE'), stem('Bajo 🎸', '#1'), stem('声', '#2'),
                                     stem('Voz', '#3')]}, {'ensure_ascii': True}),
    'non_ascii_raw': ({'stems': [stem('Batería ü €', '#C0FFEE'), stem('Bajo 🎸', '#1'), stem('声', '#2'),
                                 stem('Voz', '#3')]}, {'ensure_ascii': False}),
    'compressor_disabled': ({'stems': FOUR, 'mastering_dsp': {'compressor': dict(DSP['compressor'], enabled=False),
                                                              'limiter': DSP['limiter']}}, {}),
    'compressor_without_ratio': ({'stems': FOUR, 'mastering_dsp': {'compressor': {'enabled': True, 'threshold': -6}}},
                                 {}),
    'enabled_not_a_bool': ({'stems': FOUR, 'mastering_dsp': {'compressor': {'enabled': 1, 'ratio': 3},
                                                             'limiter': {'enabled': 'true', 'ceiling': -1}}}, {}),
    'numbers_of_other_types': ({'stems': FOUR, 'mastering_dsp': {'compressor': {
        'enabled': True, 'ratio': '4', 'attack': None, 'release': True, 'threshold': -1e-3, 'hp_cutoff': 2.5e3}}}, {}),
    'entries_not_objects': ({'stems': ['Drums', 7, None, stem('Vocals', '#FF')]}, {}),
    'missing_names': ({'stems': [{'color': '#1'}, {'name': 'B'}, {}, {'name': 5, 'color': ['x']}]}, {}),
}


def hexed(b):
    return '-' if b is None else (b.hex() if b else '')


def main():
    folder = sys.argv[1]
    for name, (doc, options) in CASES.items():
        text = json.dumps(doc, allow_nan=False, **options)
        assert json.loads(text) == doc
        with open(os.path.join(folder, name + '.json'), 'w', encoding='utf-8') as f:
            f.write(text)
        e = expect(json.loads(text))
        lines = [str(e['isStems'])] + [hexed(b) for b in e['names']] + [hexed(b) for b in e['colors']]
        lines.append(str(e['compressor']))
        lines += [repr(float(np.float32(e['c'][k]))) for k in COMPRESSOR_KEYS]
        lines.append(str(e['limiter']))
        lines += [repr(float(np.float32(e['l'][k]))) for k in LIMITER_KEYS]
        with open(os.path.join(folder, name + '.expect'), 'w') as f:
            f.write('\n'.join(lines) + '\n')
        print(name)


main()
