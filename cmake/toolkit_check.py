#!/usr/bin/env python3
"""Checks the host side against the real CUDA toolkit's headers, where the build otherwise uses the CPU stand-in.

  toolkit_check.py host --nvcc NVCC --build DIR --source DIR
      Every library source and public header that calls the CUDA runtime (or NPP) is compiled with -fsyntax-only as
      the build compiles it (compile_commands.json), the stand-in's runtime headers replaced by the toolkit's (and,
      with --npp-include, the NPP stand-in's by NPP's).
  toolkit_check.py declarations --nvcc NVCC --build DIR --source DIR --compiler CXX [--npp-include DIR]
      Every function, constant, enumerator and structure field the stand-in's runtime header declares must exist in
      the toolkit's headers with the same type: code written against the stand-in then builds against a GPU. With
      --npp-include (the folder of NPP's npp.h), the same for the NPP stand-in's npp.h against NPP's headers.

Exit 77 (skipped) without nvcc, 1 under CI=true, where a missing toolkit must not pass unnoticed; the same for an
empty --npp-include.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

RUNTIME_USE = re.compile(r'#\s*include\s*<(cuda_runtime|npp)\.h>|\bcuda[A-Z]\w*\s*\(|\bnppi\w+\s*\(')


def missing(ci_text, text):
    """A part of the toolkit is missing: fails under CI=true, where that must not pass unnoticed, else skips."""
    if os.environ.get('CI') == 'true':
        print(ci_text, file=sys.stderr)
        sys.exit(1)
    print(text)
    sys.exit(77)


def toolkit_include(nvcc):
    if not nvcc or not os.access(nvcc, os.X_OK):
        missing('nvcc not found, and CI=true: install the CUDA toolkit so that host code is checked against it',
                'nvcc not found: host sources not checked against the CUDA toolkit')
    include = os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(nvcc)), '..', 'include'))
    if not os.path.isfile(os.path.join(include, 'cuda_runtime.h')):
        print(f'no cuda_runtime.h in {include}', file=sys.stderr)
        sys.exit(1)
    return include


def calls_runtime(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return RUNTIME_USE.search(f.read()) is not None
    except OSError:
        return False


def checked_file(entry, source_root):
    """The library file an entry of compile_commands.json stands for, when it calls the runtime."""
    path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    if path.endswith('.cu'):
        # Kernel sources are compiled by nvcc itself (the nvcc.<source> entries), not as host code.
        return None
    lib = os.path.join(source_root, 'lib') + os.sep
    if path.startswith(lib):
        parts = os.path.relpath(path, lib).split(os.sep)
        return path if len(parts) > 2 and parts[1] == 'src' and calls_runtime(path) else None
    if os.sep + 'header_check' + os.sep in path and path.startswith(os.path.realpath(entry['directory'])):
        # One generated unit per public header: "#include <halvex/...>".
        with open(path, encoding='utf-8') as f:
            included = re.search(r'#include <([^>]+)>', f.read())
        if not included:
            return None
        for library in sorted(os.listdir(lib)):
            header = os.path.join(lib, library, 'include', included.group(1))
            if os.path.isfile(header):
                return path if calls_runtime(header) else None
    return None


def syntax_command(entry, toolkit, standin_includes):
    args = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
    out = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if arg in ('-c', '-MD', '-MMD', '-Winvalid-pch'):
            continue
        if arg == '-include' and i + 1 < len(args) and 'cmake_pch' in args[i + 1]:
            skip = True
            continue
        if arg in ('-I', '-isystem') and i + 1 < len(args) and os.path.realpath(args[i + 1]) in standin_includes:
            skip = True
            continue
        if arg.startswith('-I') and os.path.realpath(arg[2:]) in standin_includes:
            continue
        out.append(arg)
    # The toolkit (and NPP) first, so their headers are the ones found; the stand-in's NPP stays where there is no
    # other.
    firsts = [arg for include in toolkit for arg in ('-isystem', include)]
    return [out[0]] + firsts + out[1:] + ['-fsyntax-only']


def check_host(args):
    toolkit = [toolkit_include(args.nvcc)]
    source_root = os.path.realpath(args.source)
    standin_includes = [os.path.join(source_root, 'platform', 'cuda', 'include')]
    if args.npp_include:
        toolkit.insert(0, npp_include(args.npp_include))
        standin_includes.append(os.path.join(source_root, 'platform', 'npp', 'include'))
    with open(os.path.join(args.build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    jobs = {}
    for entry in entries:
        path = checked_file(entry, source_root)
        if path and path not in jobs:
            jobs[path] = (syntax_command(entry, toolkit, standin_includes), entry['directory'])
    if not jobs:
        print('no host source calls the CUDA runtime', file=sys.stderr)
        return 1

    def run(item):
        path, (command, directory) = item
        done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return path, done.returncode, done.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for path, status, stderr in pool.map(run, sorted(jobs.items())):
            shown = os.path.relpath(path, source_root) if path.startswith(source_root) else path
            if status != 0:
                failed += 1
                print(f'FAILED against {" ".join(toolkit)}: {shown}\n{stderr}')
            else:
                print(f'ok: {shown}')
    print(f'{len(jobs) - failed} of {len(jobs)} host sources compile against the CUDA toolkit')
    return 1 if failed else 0


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def declaration_asserts(header_text, prefix='cuda', qualifier=r'noexcept\s*', type_prefix='cuda'):
    """static_asserts stating each declaration of a stand-in header: functions, constants and type names whose names
    begin with prefix (the runtime's declarations end in noexcept, NPP's in nothing), type aliases whose names begin
    with type_prefix, enumerators and fields."""
    text = strip_comments(header_text)
    asserts = []
    function = r'\b((?:const\s+)?\w+\s*\*?)\s*(' + prefix + r'\w+)\s*\(([^;{}]*?)\)\s*' + qualifier + ';'
    for match in re.finditer(function, text):
        result, name, params = match.group(1).strip(), match.group(2), match.group(3)
        params = ', '.join(re.sub(r'\s*=.*$', '', p.strip()) for p in params.split(',') if p.strip())
        # A cast to the exact type picks the overload that has it, or fails: the toolkit overloads some calls.
        asserts.append(f'[[maybe_unused]] static {result} (*const check_{name})({params}) = &{name};')
    for match in re.finditer(r'inline\s+constexpr\s+[\w\s]+?\s(' + prefix + r'\w+)\s*=\s*([^;]+);', text):
        asserts.append(f'static_assert({match.group(1)} == {match.group(2)}, "{match.group(1)}");')
    for match in re.finditer(r'\benum\s+(\w+)\s*:\s*int\s*\{([^}]*)\}', text):
        for item in match.group(2).split(','):
            if '=' in item:
                name, value = (s.strip() for s in item.split('=', 1))
                asserts.append(f'static_assert({name} == {value}, "{name}");')
    for match in re.finditer(r'\bstruct\s+(\w+)\s*\{([^}]*)\};', text):
        struct, body = match.group(1), match.group(2)
        for field in re.finditer(r'^\s*([\w:]+(?:\s*\*)?)\s+(\w+)\s*(\[\d+\])?\s*;', body, flags=re.M):
            ftype, fname, extent = field.group(1), field.group(2), field.group(3) or ''
            asserts.append(f'static_assert(std::is_same_v<decltype({struct}::{fname}), {ftype}{extent}>, '
                           f'"{struct}::{fname}");')
    for match in re.finditer(r'\busing\s+(' + type_prefix + r'\w+)\s*=\s*([^;]+);', text):
        asserts.append(f'static_assert(std::is_same_v<{match.group(1)}, {match.group(2).strip()}>, '
                       f'"{match.group(1)}");')
    return asserts


def compare_declarations(compiler, header, includes, unit_head, asserts_of, what):
    """Compiles the stand-in header's declarations as static_asserts against the real headers, those put first."""
    with open(header, encoding='utf-8') as f:
        asserts = asserts_of(f.read())
    unit = '#include <cstddef>\n#include <cstdint>\n#include <type_traits>\n' + unit_head + 'using std::size_t;\n' + \
        '\n'.join(asserts) + '\n'
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, 'declarations.cpp')
        with open(source, 'w', encoding='utf-8') as f:
            f.write(unit)
        include_args = [arg for include in includes for arg in ('-isystem', include)]
        done = subprocess.run([compiler, '-std=c++20', '-fsyntax-only'] + include_args + [source],
                              capture_output=True, text=True)
    if done.returncode != 0:
        print(f'the stand-in {what} declares what {" ".join(includes)} does not:\n{done.stderr}')
        return 1
    print(f'{len(asserts)} declarations of the stand-in {what} match {" ".join(includes)}')
    return 0


def npp_include(folder):
    if folder and os.path.isfile(os.path.join(folder, 'npp.h')):
        return folder
    missing('no NPP headers (VUREX_NPP_ROOT), and CI=true: the NPP stand-in must be compared with NPP',
            'no NPP headers: give -DVUREX_NPP_ROOT=<folder with include/ and lib/> to compare the NPP stand-in')


def check_declarations(args):
    toolkit = toolkit_include(args.nvcc)
    if args.npp_include is not None:
        header = os.path.join(args.source, 'platform', 'npp', 'include', 'npp.h')
        return compare_declarations(args.compiler, header, [npp_include(args.npp_include), toolkit],
                                    '#include <npp.h>\n', lambda text: declaration_asserts(text, 'nppi', '', 'Npp'),
                                    'npp.h')
    header = os.path.join(args.source, 'platform', 'cuda', 'include', 'halvex_cuda', 'runtime.hpp')
    return compare_declarations(args.compiler, header, [toolkit], '#include <cuda_runtime.h>\n',
                                declaration_asserts, 'runtime.hpp')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('mode', choices=['host', 'declarations'])
    parser.add_argument('--nvcc', default='')
    parser.add_argument('--build', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--compiler', default='c++')
    parser.add_argument('--npp-include', default=None)
    args = parser.parse_args()
    return check_host(args) if args.mode == 'host' else check_declarations(args)


if __name__ == '__main__':
    sys.exit(main())
