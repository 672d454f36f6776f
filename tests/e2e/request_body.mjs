// The text of a request's body, decoded once the whole of it is in: a character split across two
// chunks (long Chinese text does that) would otherwise turn into replacement characters.
export async function bodyText(req) {
  const chunks = []
  for await (const c of req) chunks.push(c)
  return Buffer.concat(chunks).toString('utf8')
}
