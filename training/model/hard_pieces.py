#!/usr/bin/python3
"""Hard negatives: the share of frames a model pair marks speech on each decoded non-speech piece
of a split, run through tarvik's own pipeline one piece at a time.

    hard_pieces.py --models DIR --noise DIR --tool tarvik_frames --out FILE [--split train]

Writes a table (header, then path relative to the noise cache, tab, share; hardest first) that
`build_corpus.py --hard-pieces` draws the training noise by.
"""
import argparse
import csv
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tarvik_run  # noqa: E402


def pieces(noise_root, split):
    """Paths, relative to the noise cache, of the split's decoded pieces."""
    with open(os.path.join(noise_root, 'index.tsv')) as f:
        return [r['path'] for r in csv.DictReader(f, delimiter='\t') if r['split'] == split]


def shares(models, noise_root, paths, tool, jobs):
    """{path: share of its frames marked speech}; the pieces are linked under numbered names."""
    work = tempfile.mkdtemp(prefix='hard-pieces-')
    try:
        rows = []
        for k, path in enumerate(paths):
            rows.append({'id': 'p%06d' % k})
            os.symlink(os.path.abspath(os.path.join(noise_root, path)),
                       os.path.join(work, rows[-1]['id'] + '.wav'))
        runs = tarvik_run.run_frames(tool, models, work, rows, jobs)
        return {path: float(runs[r['id']]['speech'].mean()) if len(runs[r['id']]['speech']) else 0.0
                for path, r in zip(paths, rows)}
    finally:
        shutil.rmtree(work)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--models', required=True, help='folder of media.am and media.norm')
    ap.add_argument('--noise', required=True, help='decoded real non-speech (real_noise.py)')
    ap.add_argument('--tool', required=True, help='tarvik_frames')
    ap.add_argument('--out', required=True)
    ap.add_argument('--split', default='train')
    ap.add_argument('--jobs', type=int, default=os.cpu_count())
    a = ap.parse_args()
    found = shares(a.models, a.noise, pieces(a.noise, a.split), a.tool, a.jobs)
    with open(a.out, 'w') as f:
        f.write('path\tspeech\n')
        for path, share in sorted(found.items(), key=lambda kv: (-kv[1], kv[0])):
            f.write('%s\t%.4f\n' % (path, share))
    hard = sum(1 for s in found.values() if s >= 0.2)
    print('%d pieces, %d with at least 20 %% of their frames marked speech' % (len(found), hard))


if __name__ == '__main__':
    main()
