'use strict';

// The colour depth of a terminal, read from the environment: 1 (2 colours), 4 (16), 8 (256) or
// 24 (16 million).

const COLORS_2 = 1;
const COLORS_16 = 4;
const COLORS_256 = 8;
const COLORS_16m = 24;

// Terminals known to show 16 colours, compared without regard to case.
const TERM_ENVS = [
  'Eterm', 'cons25', 'console', 'cygwin', 'dtterm', 'gnome', 'hurd', 'jfbterm', 'konsole',
  'kterm', 'mlterm', 'putty', 'st', 'terminator',
];

const TERM_ENVS_REG_EXP = [
  /ansi/, /color/, /linux/, /^con[0-9]*x[0-9]/, /^rxvt/, /^screen/, /^xterm/, /^vt100/,
];

let os;

function windowsColorDepth() {
  if (os === undefined) os = require('os');
  // Console colour grew with Windows 10 builds: 256 colours from 10586, 24-bit from 14931.
  const osVersion = os.release().split('.');
  if (Number(osVersion[0]) >= 10) {
    const build = Number(osVersion[2]);
    if (build >= 14931) return COLORS_16m;
    if (build >= 10586) return COLORS_256;
  }
  return COLORS_16;
}

function getColorDepth(env = process.env) {
  if (env.ZELK_DISABLE_COLORS || (env.TERM === 'dumb' && !env.COLORTERM)) return COLORS_2;

  if (process.platform === 'win32') return windowsColorDepth();

  if (env.TMUX) return COLORS_256;

  if (env.CI) {
    if ('TRAVIS' in env || 'CIRCLECI' in env || 'APPVEYOR' in env || 'GITLAB_CI' in env ||
        env.CI_NAME === 'codeship') {
      return COLORS_256;
    }
    return COLORS_2;
  }

  if ('TEAMCITY_VERSION' in env) {
    return /^(9\.(0*[1-9]\d*)\.|\d{2,}\.)/.test(env.TEAMCITY_VERSION) ? COLORS_16 : COLORS_2;
  }

  switch (env.TERM_PROGRAM) {
    case 'iTerm.app':
      if (!env.TERM_PROGRAM_VERSION || /^[0-2]\./.test(env.TERM_PROGRAM_VERSION)) {
        return COLORS_256;
      }
      return COLORS_16m;
    case 'HyperTerm':
    case 'Hyper':
    case 'MacTerm':
      return COLORS_16m;
    case 'Apple_Terminal':
      return COLORS_256;
  }

  if (env.TERM) {
    if (/^xterm-256/.test(env.TERM)) return COLORS_256;

    const termEnv = env.TERM.toLowerCase();
    for (const term of TERM_ENVS) {
      if (termEnv === term.toLowerCase()) return COLORS_16;
    }
    for (const pattern of TERM_ENVS_REG_EXP) {
      if (pattern.test(termEnv)) return COLORS_16;
    }
  }

  if (env.COLORTERM) return COLORS_16;

  return COLORS_2;
}

module.exports = {
  getColorDepth,
};
