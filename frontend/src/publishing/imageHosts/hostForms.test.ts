import { describe, expect, it } from 'vitest'
import { isCredentialKey } from '../../shell/storage/keys'
import { HOST_FORMS, formValues, mergedRecord, validateHostForm, type FormHost } from './hostForms'

const filled: Record<FormHost, Record<string, string | boolean>> = {
  github: { repo: 'owner/pics', branch: '', accessToken: 'ghp_x' },
  aliOSS: { accessKeyId: 'id', accessKeySecret: 's', bucket: 'b', region: 'oss-cn-hangzhou', useSSL: true, cdnHost: '', path: '' },
  txCOS: { secretId: 'id', secretKey: 's', bucket: 'b-125', region: 'ap-guangzhou', cdnHost: '', path: '' },
  qiniu: { accessKey: 'ak', secretKey: 'sk', bucket: 'b', domain: 'https://img.example.com', region: '', path: '' },
  minio: { endpoint: 'minio.example.com', port: '', useSSL: true, bucket: 'b', accessKey: 'ak', secretKey: 'sk' },
}

describe('image host forms', () => {
  it.each([
    ['github', {}, null],
    ['github', { repo: '  ' }, 'GitHub 仓库不能为空'],
    ['github', { accessToken: '' }, 'GitHub Token 不能为空'],
    ['github', { repo: 'https://github.com/owner/pics' }, null],
    ['github', { repo: 'just-a-name' }, 'GitHub 仓库格式错误：应为 owner/repo'],
    ['aliOSS', { accessKeyId: '' }, 'AccessKey ID 不能为空'],
    ['aliOSS', { accessKeySecret: '' }, 'AccessKey Secret 不能为空'],
    ['aliOSS', { bucket: '' }, 'Bucket 不能为空'],
    ['aliOSS', { region: '' }, 'Region 不能为空'],
    ['aliOSS', { cdnHost: 'cdn.example.com' }, '自定义 CDN 域名需以 http:// 或 https:// 开头'],
    ['aliOSS', { useSSL: false, cdnHost: 'https://cdn.example.com' }, null],
    ['txCOS', { secretId: '' }, 'Secret ID 不能为空'],
    ['txCOS', { secretKey: '' }, 'Secret Key 不能为空'],
    ['txCOS', { region: '' }, 'Region 不能为空'],
    ['qiniu', { accessKey: '' }, 'AccessKey 不能为空'],
    ['qiniu', { secretKey: '' }, 'SecretKey 不能为空'],
    ['qiniu', { domain: '' }, 'Bucket 对应域名不能为空'],
    ['qiniu', { domain: 'img.example.com' }, 'Bucket 对应域名需以 http:// 或 https:// 开头'],
    ['minio', { endpoint: '' }, 'Endpoint 不能为空'],
    ['minio', { endpoint: 'http://minio.example.com:9000' }, 'Endpoint 格式错误：只填写主机名或 IP，如 minio.example.com'],
    ['minio', { endpoint: '[::1]', port: '9000' }, null],
    ['minio', { port: '70000' }, 'Port 必须是 1 到 65535 之间的数字'],
    ['minio', { port: '90a' }, 'Port 必须是 1 到 65535 之间的数字'],
    ['minio', { bucket: '', accessKey: '' }, 'Bucket 不能为空'],
  ] as [FormHost, Record<string, string | boolean>, string | null][])('%s with %j: %s', (host, change, expected) => {
    expect(validateHostForm(HOST_FORMS[host], { ...filled[host], ...change })).toBe(expected)
  })

  it('keep every record in the credential store and show every secret as a password field', () => {
    for (const form of Object.values(HOST_FORMS)) {
      expect(isCredentialKey(form.storageKey), form.storageKey).toBe(true)
      const secrets = form.fields.filter((f) => /(Secret|secretKey|Token)$/.test(f.key)).map((f) => f.secret)
      expect(secrets.length, form.host).toBeGreaterThan(0)
      expect(secrets.every(Boolean), form.host).toBe(true)
    }
  })

  it('load a stored record with switches on unless stored off, and save over it keeping other fields', () => {
    const form = HOST_FORMS.minio
    const stored = { endpoint: 'old.example.com', port: 9000, useSSL: 'false', note: 'kept' }
    const values = formValues(form, stored)
    expect(values).toEqual({ endpoint: 'old.example.com', port: '9000', useSSL: false, bucket: '', accessKey: '', secretKey: '' })
    expect(formValues(form, null).useSSL).toBe(true)
    const saved = mergedRecord(form, stored, { ...values, endpoint: ' new.example.com ', bucket: 'pics', useSSL: true })
    expect(saved).toEqual({ endpoint: 'new.example.com', port: '9000', useSSL: true, bucket: 'pics', accessKey: '', secretKey: '', note: 'kept' })
  })
})
