#!/usr/bin/env python3
"""fxhost's folders are layers, lowest first: a file may include headers of
its own folder and of the folders below it, never of one above. The build
refuses most upward includes already (a layer's library sees only the
folders below it); this also catches a relative path around that, a file
outside every layer, and a layer folder missing from the order.

Usage: check_fxhost_layers.py FXHOST_DIR LAYER...
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = ('.h', '.cpp')
# What a folder holds beside its layers.
NOT_LAYERED = {'CMakeLists.txt', 'README.md'}


def owner_of(root, folder, included, headers, rank):
    """The layer a quoted include reaches; None for a header outside fxhost."""
    target = os.path.realpath(os.path.join(folder, included))
    if os.path.exists(target):
        parts = os.path.relpath(target, root).split(os.sep)
        return parts[0] if len(parts) > 1 and parts[0] in rank else None
    first = included.split('/')[0]
    if '/' in included:
        return first if first in rank else None
    # Found through the include path: where several layers hold a header of
    # that name, the lowest one's comes first.
    owners = headers.get(included, [])
    return min(owners, key=rank.get) if owners else None


def main(argv):
    root, layers = os.path.realpath(argv[1]), argv[2:]
    if not layers:
        print('no layer order given')
        return 2
    rank = {name: i for i, name in enumerate(layers)}
    faults = []
    headers = {}  # header file name -> the layers holding one of that name
    for entry in sorted(os.listdir(root)):
        path = os.path.join(root, entry)
        if os.path.isdir(path):
            if entry not in rank:
                faults.append(f'{entry}/ is not in the layer order {" ".join(layers)}')
                continue
            for name in os.listdir(path):
                if name.endswith('.h'):
                    headers.setdefault(name, []).append(entry)
        elif entry not in NOT_LAYERED:
            faults.append(f'{entry} lies outside every layer')

    for layer in layers:
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            faults.append(f'layer {layer} has no folder')
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(SOURCES):
                continue
            with open(os.path.join(folder, name), encoding='utf-8') as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                owner = owner_of(root, folder, included, headers, rank)
                if owner is not None and rank[owner] > rank[layer]:
                    faults.append(f'{layer}/{name} includes "{included}" of {owner}/, '
                                  f'a layer above {layer}/')
    for fault in faults:
        print(fault)
    if not faults:
        print(f'{len(layers)} layers in order: {" < ".join(layers)}')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
